"""scripts/run-app on a machine without a display says so in one sentence and exits non-zero,
before installing or building anything."""
import os
import subprocess
from pathlib import Path

import pytest

RUN_APP = Path(__file__).resolve().parents[2] / "scripts" / "run-app"
SENTENCE = ("There is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set): "
            "start scripts/run-app from a desktop session.\n")
# Programs the install and build steps would run: each records that it was called.
STAGES = ("apt-get", "sudo", "cmake", "ninja", "npm", "node")


@pytest.mark.parametrize("display", [{}, {"DISPLAY": ""}, {"WAYLAND_DISPLAY": ""}, {"DISPLAY": "", "WAYLAND_DISPLAY": ""}])
def test_no_display_is_said_in_one_sentence(tmp_path, display):
    stubs = tmp_path / "bin"
    stubs.mkdir()
    for name in STAGES:
        (stubs / name).write_text(f"#!/bin/sh\necho {name} >>'{tmp_path}/called'\nexit 1\n")
        (stubs / name).chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(display, PATH=f"{stubs}:{os.environ['PATH']}")
    ran = subprocess.run([str(RUN_APP)], env=env, capture_output=True, text=True, timeout=60)
    assert (ran.returncode, ran.stdout, ran.stderr) == (1, "", SENTENCE)
    assert not (tmp_path / "called").exists()
