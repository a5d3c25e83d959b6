"""A throwaway OpenVPN lab: a real OpenVPN server in its own network namespace and a client
namespace wired to it, with a client profile like the ones the platform hands out.

Nothing leaves the two namespaces: they are joined by one veth pair and nothing else.

Command line (tests/support/openvpn-lab is the same thing as a program):

    openvpn-lab up   [--dir DIR] [--proto udp|tcp] [--no-server] [--extra LINE]...
                     [--server-extra LINE]... [--dns NAME]... [--silent-dns]
        Builds a lab and prints its facts as KEY=VALUE lines (also written to DIR/lab.env):
          VANTORY_LAB_DIR            the lab's directory (0755, keys in pki/ 0700), removed by `down`
          VANTORY_LAB_CLIENT_NETNS   the client's network namespace (run the helper in it:
                                     VANTORY_SANDBOX_NETNS=$VANTORY_LAB_CLIENT_NETNS)
          VANTORY_LAB_SERVER_NETNS   the server's network namespace
          VANTORY_LAB_SERVER_ADDR    the server's address on the veth link (192.0.2.1)
          VANTORY_LAB_CLIENT_ADDR    the client's address on the veth link (192.0.2.2)
          VANTORY_LAB_PORT           the server's port (1194)
          VANTORY_LAB_PROTO          udp or tcp
          VANTORY_LAB_TUNNEL_SERVER  the server's tunnel address (10.8.0.1)
          VANTORY_LAB_PROFILE        the client profile: inline <ca>/<cert>/<key>/<tls-crypt>,
                                     mode 0644 in DIR/client (0755)
          VANTORY_LAB_SERVER_PID     the server's process id (absent with --no-server)
          VANTORY_LAB_SERVER_LOG     the server's log file
          VANTORY_LAB_DNS_SERVER     with --dns: the DNS responder's address (the server's
                                     tunnel address, so only reachable through the tunnel)
          VANTORY_LAB_DNS_LOG        with --dns: the queries it got, one a line (see
                                     dns_responder.py: "SOURCE NAME TYPE OUTCOME")
          VANTORY_LAB_RESOLV_CONF    with --dns: a resolv.conf naming only the responder, for a
                                     client's mount namespace to lay over /etc/resolv.conf
          VANTORY_LAB_SILENT_DNS_LOG with --silent-dns: the queries a resolver on the server's
                                     link address (192.0.2.1:53) got; it never answers
          VANTORY_LAB_SILENT_RESOLV_CONF  with --silent-dns: a resolv.conf naming only that
                                     resolver, with glibc's default time-outs
        --no-server leaves the server namespace without OpenVPN (for "nobody listens" cases);
        --extra adds a line to the client profile (for example "hand-window 3");
        --server-extra adds a line to the server's configuration;
        --dns NAME starts a DNS responder in the server namespace on the tunnel address that
        answers NAME with that address and refuses every query that does not come through the
        tunnel (repeatable).
    openvpn-lab down --dir DIR
        Stops the server, deletes both namespaces and removes DIR. Safe to call twice.
    openvpn-lab run [up options] -- COMMAND [ARGS...]
        up, then COMMAND with the facts in its environment, then down whatever happened;
        exits with COMMAND's status. This is the form ctest uses:
          openvpn-lab run -- tests/support/helper-sandbox build/test/tests/helper/openvpn_tests
        (the test binary reads the VANTORY_LAB_* variables).
    openvpn-lab profile --dir DIR --out FILE [--extra LINE]...
        Writes one more client profile of the same lab (0644), e.g. with other extra lines.

From Python:

    import sys; sys.path.insert(0, "tests/support"); import openvpn_lab
    with openvpn_lab.Lab(proto="udp") as lab:
        lab.profile, lab.client_netns, lab.env()   # dict of the VANTORY_LAB_* facts
        lab.write_profile(path, extra=["hand-window 3"])

Requires root (namespaces, tun device). Every lab gets unique namespace names, so labs run
side by side; the certificates are made fresh with openssl for each lab and last one day.
"""

from __future__ import annotations

import argparse
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SERVER_ADDR = "192.0.2.1"
CLIENT_ADDR = "192.0.2.2"
TUNNEL_SERVER = "10.8.0.1"
PORT = 1194
OPENVPN = shutil.which("openvpn", path="/usr/sbin:/usr/local/sbin:/sbin:/usr/bin:/bin") or "/usr/sbin/openvpn"
COMMAND_LIMIT_S = 30
TUNNEL_NET = "10.8.0.0/24"
DNS_RESPONDER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "dns_responder.py")


def _run(*args: str, input: bytes | None = None, netns: str | None = None) -> str:
    cmd = list(args)
    if netns:
        cmd = ["ip", "netns", "exec", netns] + cmd
    done = subprocess.run(cmd, input=input, capture_output=True, timeout=COMMAND_LIMIT_S)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode(errors="replace")


def _openssl_conf(path: Path, extensions: dict[str, str]) -> None:
    lines = ["[req]", "distinguished_name = dn", "prompt = no", "[dn]", "CN = unused", "[ext]"]
    lines += [f"{k} = {v}" for k, v in extensions.items()]
    path.write_text("\n".join(lines) + "\n")


def make_pki(pki: Path) -> None:
    """A CA, a server and a client certificate (EC P-256) with keyUsage and extendedKeyUsage."""
    pki.mkdir(mode=0o700, exist_ok=True)
    exts = {
        "ca": {"basicConstraints": "critical,CA:TRUE", "keyUsage": "critical,keyCertSign,cRLSign",
               "subjectKeyIdentifier": "hash"},
        "server": {"basicConstraints": "CA:FALSE", "keyUsage": "critical,digitalSignature,keyAgreement",
                   "extendedKeyUsage": "serverAuth", "subjectKeyIdentifier": "hash",
                   "authorityKeyIdentifier": "keyid"},
        "client": {"basicConstraints": "CA:FALSE", "keyUsage": "critical,digitalSignature",
                   "extendedKeyUsage": "clientAuth", "subjectKeyIdentifier": "hash",
                   "authorityKeyIdentifier": "keyid"},
    }
    for name, ext in exts.items():
        _openssl_conf(pki / f"{name}.cnf", ext)
        _run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", str(pki / f"{name}.key"))
    _run("openssl", "req", "-new", "-x509", "-days", "1", "-key", str(pki / "ca.key"),
         "-subj", "/CN=Vantory Lab CA", "-config", str(pki / "ca.cnf"), "-extensions", "ext",
         "-out", str(pki / "ca.crt"))
    for name, cn in (("server", "lab-server"), ("client", "lab-client")):
        _run("openssl", "req", "-new", "-key", str(pki / f"{name}.key"), "-subj", f"/CN={cn}",
             "-config", str(pki / f"{name}.cnf"), "-out", str(pki / f"{name}.csr"))
        _run("openssl", "x509", "-req", "-days", "1", "-in", str(pki / f"{name}.csr"),
             "-CA", str(pki / "ca.crt"), "-CAkey", str(pki / "ca.key"), "-CAcreateserial",
             "-extfile", str(pki / f"{name}.cnf"), "-extensions", "ext", "-out", str(pki / f"{name}.crt"))
    _run(OPENVPN, "--genkey", "tls-crypt", str(pki / "tls-crypt.key"))


class Lab:
    def __init__(self, directory: str | None = None, proto: str = "udp", server: bool = True,
                 extra: list[str] | None = None, server_extra: list[str] | None = None,
                 dns_names: list[str] | None = None, silent_dns: bool = False):
        self.proto = proto
        self.want_server = server
        self.extra = list(extra or [])
        self.server_extra = list(server_extra or [])
        self.dns_names = list(dns_names or [])
        self.tag = f"{os.getpid() % 100000}{secrets.token_hex(3)}"
        self.client_netns = f"vlab-{self.tag}-c"
        self.server_netns = f"vlab-{self.tag}-s"
        self.dir = Path(directory) if directory else Path(tempfile.mkdtemp(prefix="vantory-lab-"))
        self.profile = self.dir / "client" / "lab.ovpn"
        self.server_log = self.dir / "server.log"
        self.server_pid: int | None = None
        self.dns_log = self.dir / "dns.log"
        self.resolv_conf = self.dir / "resolv.conf"
        self.silent_dns = silent_dns
        self.silent_dns_log = self.dir / "silent-dns.log"
        self.silent_resolv_conf = self.dir / "silent-resolv.conf"

    # -- life cycle -------------------------------------------------------------------------
    def up(self) -> "Lab":
        try:
            # Readable by the desktop user of a test; the keys stay in pki/ (0700).
            self.dir.mkdir(mode=0o755, parents=True, exist_ok=True)
            os.chmod(self.dir, 0o755)
            make_pki(self.dir / "pki")
            self._network()
            (self.dir / "client").mkdir(mode=0o755, exist_ok=True)
            os.chmod(self.dir / "client", 0o755)
            self.write_profile(self.profile, self.extra)
            if self.want_server:
                self._start_server()
                if self.dns_names:
                    self._start_dns()
            if self.silent_dns:
                self._start_silent_dns()
            self._write_env()
        except BaseException:
            self.down()
            raise
        return self

    def down(self) -> None:
        pid = self.server_pid
        if pid is None:
            pid_file = self.dir / "server.pid"
            try:
                pid = int(pid_file.read_text().strip())
            except (OSError, ValueError):
                pid = None
        if pid is not None:
            self._stop(pid)
        self.server_pid = None
        # Whatever still runs inside the lab (a client a test left behind) ends with it.
        for ns in (self.client_netns, self.server_netns):
            self._stop_namespace_processes(ns)
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True, timeout=COMMAND_LIMIT_S)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "Lab":
        return self.up()

    def __exit__(self, *exc) -> None:
        self.down()

    @classmethod
    def attach(cls, directory: str) -> "Lab":
        """The lab whose facts stand in DIR/lab.env (to tear down one made by another process)."""
        facts = {}
        try:
            for line in (Path(directory) / "lab.env").read_text().splitlines():
                key, _, value = line.partition("=")
                facts[key] = value
        except OSError:
            pass
        lab = cls(directory)
        lab.client_netns = facts.get("VANTORY_LAB_CLIENT_NETNS", lab.client_netns)
        lab.server_netns = facts.get("VANTORY_LAB_SERVER_NETNS", lab.server_netns)
        if facts.get("VANTORY_LAB_SERVER_PID"):
            lab.server_pid = int(facts["VANTORY_LAB_SERVER_PID"])
        return lab

    # -- pieces -----------------------------------------------------------------------------
    def _network(self) -> None:
        for ns in (self.server_netns, self.client_netns):
            _run("ip", "netns", "add", ns)
            _run("ip", "link", "set", "lo", "up", netns=ns)
        # Created straight inside the namespaces, so parallel labs never meet on link names.
        _run("ip", "link", "add", "lab-s", "netns", self.server_netns, "type", "veth",
             "peer", "name", "lab-c", "netns", self.client_netns)
        _run("ip", "addr", "add", f"{SERVER_ADDR}/24", "dev", "lab-s", netns=self.server_netns)
        _run("ip", "link", "set", "lab-s", "up", netns=self.server_netns)
        _run("ip", "addr", "add", f"{CLIENT_ADDR}/24", "dev", "lab-c", netns=self.client_netns)
        _run("ip", "link", "set", "lab-c", "up", netns=self.client_netns)
        # A default route like a desktop's, pointing at the server end of the link.
        _run("ip", "route", "add", "default", "via", SERVER_ADDR, "dev", "lab-c", netns=self.client_netns)

    def _server_config(self) -> str:
        pki = self.dir / "pki"
        proto = "tcp-server" if self.proto == "tcp" else "udp"
        return "\n".join([
            "mode server", "tls-server", f"proto {proto}", f"local {SERVER_ADDR}", f"port {PORT}",
            "dev tun", "topology subnet", "server 10.8.0.0 255.255.255.0",
            f"ca {pki / 'ca.crt'}", f"cert {pki / 'server.crt'}", f"key {pki / 'server.key'}",
            f"tls-crypt {pki / 'tls-crypt.key'}", "dh none", "keepalive 2 10",
            'push "route 10.9.0.0 255.255.255.0"', "data-ciphers AES-256-GCM:AES-128-GCM",
            f"writepid {self.dir / 'server.pid'}", "verb 3", *self.server_extra, "",
        ])

    def _start_server(self) -> None:
        conf = self.dir / "server.conf"
        conf.write_text(self._server_config())
        log = open(self.server_log, "wb")
        proc = subprocess.Popen(["ip", "netns", "exec", self.server_netns, OPENVPN, "--config", str(conf)],
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        log.close()
        self.server_pid = proc.pid  # ip netns exec execs the program, so this is OpenVPN itself
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise RuntimeError(f"OpenVPN server ended at start:\n{self.server_log.read_text(errors='replace')}")
            if "Initialization Sequence Completed" in self.server_log.read_text(errors="replace"):
                return
            time.sleep(0.05)
        raise RuntimeError("OpenVPN server did not start within 20 s")

    def _start_dns(self) -> None:
        """The responder on the server's tunnel address: a client reaches it only through the
        tunnel (the veth link would bring a query from the link's address, which it refuses)."""
        names = [f"{name}={TUNNEL_SERVER}" for name in self.dns_names]
        self._run_responder("dns", "DNS responder", self.dns_log,
                            ["--listen", TUNNEL_SERVER, "--allow", TUNNEL_NET], names)
        self.resolv_conf.write_text(f"nameserver {TUNNEL_SERVER}\noptions timeout:1 attempts:2\n")
        os.chmod(self.resolv_conf, 0o644)

    def _run_responder(self, label: str, what: str, log: Path, args: list, names: tuple = ()) -> None:
        """Starts tests/support/dns_responder.py in the server's namespace and waits until it is
        listening (it writes its ready file then)."""
        ready = self.dir / f"{label}.ready"
        err_path = self.dir / f"{label}.err"
        with open(err_path, "wb") as err:
            proc = subprocess.Popen(["ip", "netns", "exec", self.server_netns, sys.executable, DNS_RESPONDER,
                                     *args, "--log", str(log), "--ready", str(ready), *names],
                                    stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        deadline = time.monotonic() + 10
        while not ready.exists():
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{what} did not start:\n{err_path.read_text(errors='replace')}")
            time.sleep(0.05)
        log.touch()

    def _start_silent_dns(self) -> None:
        """A resolver that never answers, on the server's link address: a client reaches it
        without any tunnel."""
        self._run_responder("silent-dns", "silent resolver", self.silent_dns_log, ["--listen", SERVER_ADDR, "--silent"])
        self.silent_resolv_conf.write_text(f"nameserver {SERVER_ADDR}\n")
        os.chmod(self.silent_resolv_conf, 0o644)

    @classmethod
    def _stop_namespace_processes(cls, ns: str) -> None:
        listed = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True,
                                timeout=COMMAND_LIMIT_S)
        for word in listed.stdout.split():
            if word.isdigit() and int(word) != os.getpid():
                cls._stop(int(word))

    @staticmethod
    def _stop(pid: int) -> None:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
                if done == pid:
                    return
            except ChildProcessError:  # not our child (made by another process): poll for it
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    return
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def profile_text(self, extra: list[str] | None = None) -> str:
        pki = self.dir / "pki"
        proto = "tcp-client" if self.proto == "tcp" else "udp"
        lines = [
            "client", "dev tun", f"proto {proto}", f"remote {SERVER_ADDR} {PORT}", "nobind",
            "persist-key", "persist-tun", "remote-cert-tls server", "data-ciphers AES-256-GCM:AES-128-GCM",
            "verb 3",
        ]
        lines += list(extra or [])
        for tag, name in (("ca", "ca.crt"), ("cert", "client.crt"), ("key", "client.key"),
                          ("tls-crypt", "tls-crypt.key")):
            lines += [f"<{tag}>", (pki / name).read_text().strip(), f"</{tag}>"]
        return "\n".join(lines) + "\n"

    def write_profile(self, path: str | Path, extra: list[str] | None = None) -> Path:
        path = Path(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        with os.fdopen(fd, "w") as f:
            f.write(self.profile_text(extra))
        os.chmod(path, 0o644)
        return path

    def env(self) -> dict[str, str]:
        facts = {
            "VANTORY_LAB_DIR": str(self.dir),
            "VANTORY_LAB_CLIENT_NETNS": self.client_netns,
            "VANTORY_LAB_SERVER_NETNS": self.server_netns,
            "VANTORY_LAB_SERVER_ADDR": SERVER_ADDR,
            "VANTORY_LAB_CLIENT_ADDR": CLIENT_ADDR,
            "VANTORY_LAB_PORT": str(PORT),
            "VANTORY_LAB_PROTO": self.proto,
            "VANTORY_LAB_TUNNEL_SERVER": TUNNEL_SERVER,
            "VANTORY_LAB_PROFILE": str(self.profile),
            "VANTORY_LAB_SERVER_LOG": str(self.server_log),
        }
        if self.server_pid is not None:
            facts["VANTORY_LAB_SERVER_PID"] = str(self.server_pid)
        if self.dns_names and self.want_server:
            facts["VANTORY_LAB_DNS_SERVER"] = TUNNEL_SERVER
            facts["VANTORY_LAB_DNS_LOG"] = str(self.dns_log)
            facts["VANTORY_LAB_RESOLV_CONF"] = str(self.resolv_conf)
        if self.silent_dns:
            facts["VANTORY_LAB_SILENT_DNS_LOG"] = str(self.silent_dns_log)
            facts["VANTORY_LAB_SILENT_RESOLV_CONF"] = str(self.silent_resolv_conf)
        return facts

    def _write_env(self) -> None:
        (self.dir / "lab.env").write_text("".join(f"{k}={v}\n" for k, v in self.env().items()))


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="openvpn-lab", description="A throwaway OpenVPN lab in network namespaces.")
    sub = parser.add_subparsers(dest="action", required=True)
    for name in ("up", "run"):
        p = sub.add_parser(name)
        p.add_argument("--dir")
        p.add_argument("--proto", choices=("udp", "tcp"), default="udp")
        p.add_argument("--no-server", action="store_true")
        p.add_argument("--extra", action="append", default=[])
        p.add_argument("--server-extra", action="append", default=[])
        p.add_argument("--dns", action="append", default=[])
        p.add_argument("--silent-dns", action="store_true")
        if name == "run":
            p.add_argument("command", nargs=argparse.REMAINDER)
    p = sub.add_parser("down")
    p.add_argument("--dir", required=True)
    p = sub.add_parser("profile")
    p.add_argument("--dir", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--extra", action="append", default=[])
    args = parser.parse_args(argv)

    if args.action == "down":
        Lab.attach(args.dir).down()
        return 0
    if args.action == "profile":
        Lab.attach(args.dir).write_profile(args.out, args.extra)
        return 0
    lab = Lab(args.dir, proto=args.proto, server=not args.no_server, extra=args.extra,
              server_extra=args.server_extra, dns_names=args.dns, silent_dns=args.silent_dns)
    if args.action == "up":
        lab.up()
        sys.stdout.write("".join(f"{k}={v}\n" for k, v in lab.env().items()))
        return 0
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("run needs a command after --")
    with lab:
        env = dict(os.environ)
        env.update(lab.env())
        # Forward a termination to the command so `down` still runs.
        child = subprocess.Popen(command, env=env)
        forward = lambda signum, _frame: child.send_signal(signum)  # noqa: E731
        signal.signal(signal.SIGTERM, forward)
        signal.signal(signal.SIGINT, forward)
        return child.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
