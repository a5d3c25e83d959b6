"""The OpenVPN lab itself: a real client reaches its server with the written profile, and
`down` leaves no namespace behind."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import openvpn_lab  # noqa: E402


def namespaces() -> str:
    return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=10).stdout


def connect_once(lab: openvpn_lab.Lab) -> None:
    client = subprocess.Popen(
        ["ip", "netns", "exec", lab.client_netns, openvpn_lab.OPENVPN, "--config", str(lab.profile),
         "--verb", "4", "--machine-readable-output"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    seen = []
    deadline = time.monotonic() + 20
    try:
        os.set_blocking(client.stdout.fileno(), False)
        buffered = b""
        while time.monotonic() < deadline:
            chunk = client.stdout.read() or b""
            buffered += chunk
            if b"Initialization Sequence Completed" in buffered:
                break
            if client.poll() is not None:
                break
            time.sleep(0.05)
        seen = buffered.decode(errors="replace").splitlines()
        assert any("Initialization Sequence Completed" in l for l in seen), "\n".join(seen[-30:])
        addr = subprocess.run(["ip", "netns", "exec", lab.client_netns, "ip", "addr", "show", "tun0"],
                              capture_output=True, text=True, timeout=10).stdout
        assert "inet 10.8.0." in addr, addr
    finally:
        client.terminate()
        client.wait(timeout=10)


def main() -> int:
    for proto in ("udp", "tcp"):
        lab = openvpn_lab.Lab(proto=proto).up()
        try:
            text = lab.profile.read_text()
            for tag in ("<ca>", "<cert>", "<key>", "<tls-crypt>"):
                assert tag in text, tag
            assert oct(lab.profile.stat().st_mode & 0o777) == "0o644"
            assert lab.client_netns in namespaces()
            connect_once(lab)
        finally:
            lab.down()
        assert lab.client_netns not in namespaces() and lab.server_netns not in namespaces()
        assert not lab.dir.exists()

    # The command line: `run` hands the facts to the command and tears down afterwards.
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openvpn-lab")
    done = subprocess.run([tool, "run", "--no-server", "--", "sh", "-c",
                           'test -f "$VANTORY_LAB_PROFILE" && ip netns list | grep -q "$VANTORY_LAB_CLIENT_NETNS" '
                           '&& echo "$VANTORY_LAB_CLIENT_NETNS"'],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() and done.stdout.strip() not in namespaces()
    print("lab self-test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
