"""scripts/run-app: who starts the window, and on which display.

Each test runs the real script in a copy of the checkout whose install and build steps and whose
application are recording stubs: they write who ran them (and the application its environment)
to a record file. A user without a display hears so in one sentence before anything is installed.
Root through sudo installs the packages as root and builds as the user who ran sudo, in that
user's own checkout (as root in a checkout the user cannot write), then starts the window as that
user with that user's display and session, taken from that user's shell above it or from what
sudo kept; the user's own later run builds and starts. Root with no such user installs and builds
and says who starts the window and how. The build stands in for the real one in what matters
here: it writes into build/release, so it fails where it cannot."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

RUN_APP = Path(__file__).resolve().parents[2] / "scripts" / "run-app"
NO_DISPLAY = ("There is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set): "
              "start scripts/run-app from a desktop session.\n")
DESKTOP_USER = ("The window is started by the desktop user, not by root: in that user's desktop session run "
                "./scripts/run-app (or sudo ./scripts/run-app) from this folder.\n")
NOBODY = 65534  # nobody:nogroup, home /nonexistent, shell /usr/sbin/nologin on Debian
BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Names a shell adds to its own environment; not part of what the window was given.
SHELL_OWN = {"PWD", "OLDPWD", "SHLVL", "_"}


@pytest.fixture
def checkout():
    """A checkout of nobody's holding the real run-app and recording stubs."""
    base = Path(tempfile.mkdtemp(prefix="run-app-"))
    base.chmod(0o755)
    record = base / "record"
    record.touch(0o666)
    record.chmod(0o666)
    (base / "scripts").mkdir()
    shutil.copy(RUN_APP, base / "scripts" / "run-app")
    stubs = {
        "scripts/install-deps": (f'echo "install-deps${{1:+ $1}} $(id -u)" >>{record}\n'
                                 'if [ "${1:-}" != packages ]; then mkdir -p .toolchain; echo x >.toolchain/node; fi\n'),
        "scripts/build": (f'echo "build $* $(id -u) $HOME" >>{record}\n'
                          'set -e; mkdir -p build/release; echo x >build/release/build.ninja\n'),
        "build/release/app/vantory-vpn":
            f'{{ echo "window $(id -u) $(id -g)"; env | sed "s/^/env /"; }} >>{record}\n',
    }
    for name, body in stubs.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("#!/bin/sh\n" + body)
        path.chmod(0o755)
    for folder in ("build", "build/release", "build/release/app"):
        (base / folder).chmod(0o755)
    for path in [base, *base.rglob("*")]:
        if path != record:
            os.chown(path, NOBODY, NOBODY)
    yield base
    shutil.rmtree(base)


def recorded(checkout):
    """The steps in their order, and the window's environment (None when no window started)."""
    steps, env = [], None
    for line in (checkout / "record").read_text().splitlines():
        if line.startswith("env "):
            name, _, value = line[4:].partition("=")
            if name not in SHELL_OWN:
                env[name] = value
        else:
            steps.append(line)
            if line.startswith("window "):
                env = {}
    return steps, env


def run(checkout, env, user=None):
    return subprocess.run([str(checkout / "scripts" / "run-app")], env=env, capture_output=True, text=True,
                          timeout=60, user=user, group=user, extra_groups=[] if user is not None else None)


def window_env(**session):
    """What the window of nobody is given: nobody's own names, a fixed PATH, and the session's."""
    return {"HOME": "/nonexistent", "USER": "nobody", "LOGNAME": "nobody", "SHELL": "/usr/sbin/nologin",
            "PATH": "/usr/local/bin:/usr/bin:/bin", **session}


# Through sudo: the packages as root, the rest as the user, in the user's own home.
AS_NOBODY = ["install-deps packages 0", f"install-deps toolchain {NOBODY}", f"build release {NOBODY} /nonexistent",
             f"window {NOBODY} {NOBODY}"]
SUDO_BY_NOBODY = {"SUDO_USER": "nobody", "SUDO_UID": str(NOBODY), "SUDO_GID": str(NOBODY), "SUDO_COMMAND": "run-app"}
ROOT_ONLY = {"PATH": BASE_PATH, "HOME": "/root", "VANTORY_TEST_ROOT_ONLY": "not for the window"}

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="starts processes as another user")


@needs_root
@pytest.mark.parametrize("display", [{}, {"DISPLAY": ""}, {"WAYLAND_DISPLAY": ""}, {"DISPLAY": "", "WAYLAND_DISPLAY": ""}])
def test_no_display_is_said_in_one_sentence(checkout, display):
    ran = run(checkout, {"PATH": BASE_PATH, "HOME": "/nonexistent", **display}, user=NOBODY)
    assert (ran.returncode, ran.stdout, ran.stderr) == (1, "", NO_DISPLAY)
    assert recorded(checkout) == ([], None)


@needs_root
def test_as_root_through_sudo_a_user_without_a_display_hears_so(checkout):
    ran = run(checkout, {**ROOT_ONLY, **SUDO_BY_NOBODY})
    assert (ran.returncode, ran.stdout, ran.stderr) == (1, "", NO_DISPLAY)
    assert recorded(checkout) == ([], None)


@needs_root
def test_as_root_through_sudo_the_window_is_the_users_with_what_sudo_kept(checkout):
    kept = {"DISPLAY": ":7", "XAUTHORITY": "/home/someone/.Xauthority", "XDG_CURRENT_DESKTOP": "XFCE"}
    ran = run(checkout, {**ROOT_ONLY, **SUDO_BY_NOBODY, **kept, "XDG_RUNTIME_DIR": "/run/user/0"})
    assert ran.returncode == 0, ran.stderr
    steps, env = recorded(checkout)
    assert steps == AS_NOBODY
    # Root's runtime folder and everything else of root's never reach the window.
    assert env == window_env(**kept)


# Stands in for the user's shell in the desktop session that runs sudo: it runs as the user
# (real, effective and file uid), keeps root only as its saved uid, and starts run-app as root
# with the reset environment sudo gives.
AS_SUDO = r"""
import json, os, sys
os.setgroups([])
os.setresgid(65534, 65534, 0)
os.setresuid(65534, 65534, 0)
child = os.fork()
if child == 0:
    os.setresuid(0, 0, 0)
    os.setresgid(0, 0, 0)
    os.execve(sys.argv[1], [sys.argv[1]], json.loads(sys.argv[2]))
sys.exit(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
"""


@needs_root
def test_as_root_through_sudo_the_window_gets_the_users_session(checkout):
    session = {"WAYLAND_DISPLAY": "wayland-1", "XDG_SESSION_TYPE": "wayland", "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": f"/run/user/{NOBODY}", "DBUS_SESSION_BUS_ADDRESS": f"unix:path=/run/user/{NOBODY}/bus"}
    sudo_env = {**ROOT_ONLY, **SUDO_BY_NOBODY, "LANG": "C"}
    ran = subprocess.run([sys.executable, "-c", AS_SUDO, str(checkout / "scripts" / "run-app"), json.dumps(sudo_env)],
                         env={"PATH": BASE_PATH, "HOME": "/nonexistent", **session}, capture_output=True, text=True,
                         timeout=60)
    assert ran.returncode == 0, ran.stderr
    steps, env = recorded(checkout)
    assert steps == AS_NOBODY
    assert env == window_env(**session)


@needs_root
@pytest.mark.parametrize("who", [{}, {"SUDO_USER": "root", "SUDO_UID": "0", "SUDO_GID": "0"},
                                 {"SUDO_USER": "ghost", "SUDO_UID": "4000000000"}])
def test_as_root_without_a_desktop_user_installs_builds_and_says_who_starts_the_window(checkout, who):
    ran = run(checkout, {**ROOT_ONLY, "DISPLAY": ":7", **who})
    assert (ran.returncode, ran.stdout, ran.stderr) == (0, DESKTOP_USER, "")
    assert recorded(checkout) == (["install-deps 0", "build release 0 /root"], None)


@needs_root
def test_as_root_through_sudo_a_checkout_the_user_cannot_reach_is_said_first(checkout):
    private = Path(tempfile.mkdtemp(prefix="run-app-private-"))
    try:
        inside = private / "checkout"
        shutil.move(checkout, inside)
        ran = run(inside, {**ROOT_ONLY, **SUDO_BY_NOBODY, "DISPLAY": ":7"})
        assert (ran.returncode, ran.stdout) == (1, "")
        assert ran.stderr == (f"nobody cannot reach this checkout ({inside}), so the window cannot start as nobody: "
                              "clone it where nobody can read it, or run scripts/run-app as nobody.\n")
        assert recorded(inside) == ([], None)
    finally:
        shutil.move(private / "checkout", checkout)
        shutil.rmtree(private)


def root_owned(checkout):
    return sorted(str(p.relative_to(checkout)) for p in checkout.rglob("*")
                  if p.stat(follow_symlinks=False).st_uid != NOBODY and p != checkout / "record")


@needs_root
@pytest.mark.parametrize("left_by_root", [False, True])
def test_as_root_through_sudo_the_users_next_run_builds_and_starts(checkout, left_by_root):
    if left_by_root:  # what a build as root left in the checkout before
        for made in (".toolchain", "build/release"):
            (checkout / made).mkdir(parents=True, exist_ok=True)
            (checkout / made / "left").write_text("x")
            for path in (checkout / made, checkout / made / "left"):
                os.chown(path, 0, 0)
    ran = run(checkout, {**ROOT_ONLY, **SUDO_BY_NOBODY, "DISPLAY": ":7"})
    assert ran.returncode == 0, ran.stderr
    assert recorded(checkout)[0] == AS_NOBODY
    assert root_owned(checkout) == []
    (checkout / "record").write_text("")
    ran = run(checkout, {"PATH": BASE_PATH, "HOME": "/nonexistent", "DISPLAY": ":7"}, user=NOBODY)
    assert ran.returncode == 0, ran.stderr
    steps, env = recorded(checkout)
    assert steps == [f"install-deps {NOBODY}", f"build release {NOBODY} /nonexistent", f"window {NOBODY} {NOBODY}"]


@needs_root
def test_as_root_through_sudo_a_checkout_the_user_cannot_write_is_built_as_root(checkout):
    for path in [checkout, *checkout.rglob("*")]:
        if path != checkout / "record":
            os.chown(path, 0, 0)
    ran = run(checkout, {**ROOT_ONLY, **SUDO_BY_NOBODY, "DISPLAY": ":7"})
    assert ran.returncode == 0, ran.stderr
    assert recorded(checkout)[0] == ["install-deps packages 0", "install-deps toolchain 0", "build release 0 /root",
                                     f"window {NOBODY} {NOBODY}"]
