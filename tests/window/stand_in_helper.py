"""A stand-in for the helper on its compiled-in socket path, for window tests run in the helper
sandbox (a private /run): it answers each request line as the helper would and records it."""
import contextlib
import json
import os
import socket
import threading

SOCKET = "/var/run/vantory-vpn-helper.sock"


class StandInHelper:
    """Answers each request line as the helper would and records it; its log grows by one entry
    per log request, so the streamer always has something to deliver."""

    def __init__(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(SOCKET)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(SOCKET)
        os.chmod(SOCKET, 0o666)
        self.server.listen(16)
        self.lock = threading.Lock()
        self.requests = []
        self.entries = []
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            connection.settimeout(10)
            data = b""
            with contextlib.suppress(OSError):
                while b"\n" not in data:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return
                    data += chunk
            request = json.loads(data.split(b"\n")[0])
            name = request if isinstance(request, str) else next(iter(request))
            with self.lock:
                self.requests.append(name)
                if name == "Ping":
                    reply = "Pong"
                elif name == "Disconnect":
                    reply = "Success"
                elif name == "GetVersion":
                    reply = {"Version": {"version": "0.10.0", "features": []}}
                elif name == "GetLogsSince":
                    entry_id = len(self.entries) + 1
                    self.entries.append({"id": entry_id, "timestamp": "2026-01-01 10:00:00", "level": "INFO",
                                         "message": f"line {entry_id}"})
                    since = request[name]["since_id"]
                    reply = {"Logs": [e for e in self.entries if e["id"] > since]}
                elif name == "Status":
                    reply = {"ConnectionState": "Disconnected"}
                else:
                    reply = {"Error": "unexpected"}
            with contextlib.suppress(OSError):
                connection.sendall(json.dumps(reply).encode() + b"\n")

    def count(self, name):
        with self.lock:
            return self.requests.count(name)

    def stop(self):
        self.running = False
        self.server.close()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(SOCKET)
