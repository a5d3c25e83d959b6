"""The sandbox keeps a checkout reachable, and its programs runnable by a test user, wherever the
clone lives: under /tmp (kept or laid fresh), under /root, under /run, below a folder closed to
other users or one the sandbox lays empty, in a path with blanks, whatever the caller's umask.

Each case copies the sandbox scripts (no links) into a small checkout at the case's path and runs
a program of that checkout through the copied helper-sandbox as vantory-user. The test runs in a
mount namespace of its own whose /tmp, /root, /run and /mnt are fresh, so the machine is left
untouched."""
import os
import pwd
import subprocess
import sys
from pathlib import Path

import pytest

SUPPORT = Path(__file__).resolve().parent
LIMIT_S = 60
MARKER = "/tmp/vantory-sandbox-marker"

PROBE = """#!/bin/sh
# Run as the test user: proves the checkout's programs and files are reachable.
cat "$(dirname "$0")/../tests/support/reached"
[ -e {marker} ] && echo "kept /tmp" || echo "fresh /tmp"
"""

# (checkout path, closed folders made on the way, VANTORY_SANDBOX_KEEP_TMP, empty folders, umask)
CASES = {
    "tmp_closed_blank_kept": ("/tmp/with blank/closed dir/clone one", ["/tmp/with blank/closed dir"], "1", "", 0o022),
    "tmp_closed_blank_fresh": ("/tmp/with blank/closed dir/clone one", ["/tmp/with blank/closed dir"], "0", "", 0o022),
    "tmp_plain_fresh": ("/tmp/clone", [], "0", "", 0o022),
    "root_home_kept": ("/root/src/clone two", ["/root"], "1", "", 0o022),
    "root_home_fresh_two_closed": ("/root/x y/inner/clone", ["/root", "/root/x y/inner"], "0", "", 0o077),
    "under_run": ("/run/user clone/c", [], "1", "", 0o022),
    "under_a_folder_laid_empty": ("/mnt/laid/empty clone/c", [], "1", "/usr/local/sbin /mnt/laid", 0o022),
    "tight_umask_fresh_tmp": ("/tmp/a b/c d/e", ["/tmp/a b"], "0", "", 0o077),
}


def in_own_namespace():
    return os.environ.get("VANTORY_SANDBOX_PATHS_NS") == "1"


# Read before the private mounts: this checkout itself may live under /tmp, /root or /run.
SCRIPTS = {name: (SUPPORT / name).read_bytes() for name in ("helper-sandbox", "ensure-test-users")}


@pytest.fixture(scope="session", autouse=True)
def private_mounts():
    assert os.geteuid() == 0, "run as root: the sandbox needs a mount namespace"
    assert in_own_namespace(), "run through the __main__ entry point"
    for path, mode in (("/tmp", "1777"), ("/root", "0700"), ("/run", "0755"), ("/mnt", "0755")):
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"mode={mode}", "tmpfs", path], check=True, timeout=LIMIT_S)
    Path(MARKER).write_text("outside\n")
    yield


def make_checkout(root, closed):
    for folder in sorted(closed, key=len):
        Path(folder).mkdir(parents=True, exist_ok=True)
        os.chmod(folder, 0o700)
    support = Path(root) / "tests" / "support"
    support.mkdir(parents=True, exist_ok=True)
    for name, text in SCRIPTS.items():
        (support / name).write_bytes(text)
        os.chmod(support / name, 0o755)
    (support / "reached").write_text(f"reached {root}\n")
    probe = Path(root) / "build" / "probe"
    probe.parent.mkdir(exist_ok=True)
    probe.write_text(PROBE.format(marker=MARKER))
    os.chmod(probe, 0o755)
    for folder in [root, *(str(p) for p in Path(root).rglob("*") if p.is_dir())]:
        os.chmod(folder, 0o755)
    (support / "reached").chmod(0o644)
    return probe


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_test_user_runs_a_program_of_the_checkout(name):
    root, closed, keep_tmp, empty, umask = CASES[name]
    probe = make_checkout(root, closed)
    user = pwd.getpwnam("vantory-user")
    env = {k: v for k, v in os.environ.items() if k != "VANTORY_IN_SANDBOX"}
    env.update(VANTORY_SANDBOX_KEEP_TMP=keep_tmp, VANTORY_SANDBOX_EMPTY=empty)
    old = os.umask(umask)
    try:
        ran = subprocess.run(
            [str(Path(root) / "tests/support/helper-sandbox"),
             "setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--", str(probe)],
            env=env, cwd="/", capture_output=True, text=True, timeout=LIMIT_S)
    finally:
        os.umask(old)
    expected_tmp = "kept /tmp" if keep_tmp == "1" else "fresh /tmp"
    assert (ran.returncode, ran.stdout, ran.stderr) == (0, f"reached {root}\n{expected_tmp}\n", "")
    # The sandbox changed nothing outside its namespace.
    for folder in closed:
        assert os.stat(folder).st_mode & 0o777 == 0o700


if __name__ == "__main__":
    # Before the private mounts: the users' lock lives in the machine's /run.
    subprocess.run([str(SUPPORT / "ensure-test-users")], check=True, timeout=LIMIT_S)
    env = dict(os.environ, VANTORY_SANDBOX_PATHS_NS="1", PYTHONDONTWRITEBYTECODE="1")
    # Started from "/": pytest goes back to the folder it started in when it ends, and a checkout
    # under /tmp, /root or /run is covered by then.
    sys.exit(subprocess.call(
        ["unshare", "--mount", "--propagation", "private", sys.executable, "-m", "pytest", "-q",
         "-p", "no:cacheprovider", os.path.abspath(__file__)] + sys.argv[1:], env=env, cwd="/",
        timeout=10 * LIMIT_S))
