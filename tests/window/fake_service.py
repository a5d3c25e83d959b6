"""The HTTPS fake service (tests/fake-service) for window tests: started on a free port with a
state folder of its own, its control endpoints called over TLS with its own CA."""
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import urllib.request


class FakeService:
    def __init__(self, lifetime_s=600):
        self.dir = tempfile.mkdtemp(prefix="vantory-window-service-")
        self.proc = subprocess.Popen([os.environ["VANTORY_FAKE_SERVICE"], "--state-dir", self.dir,
                                      "--lifetime-s", str(lifetime_s)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("READY "):
            raise RuntimeError(f"fake-service did not start: {line!r}")
        self.base = f"https://127.0.0.1:{line.split()[1]}"
        self.ca = os.path.join(self.dir, "ca.pem")
        self.tls = ssl.create_default_context(cafile=self.ca)

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.tls, timeout=10) as answer:
            text = answer.read()
        return json.loads(text) if text else None

    def set_state(self, state):
        self.call("POST", "/__fake/state", state)

    def requests(self):
        return self.call("GET", "/__fake/requests")

    def insights(self):
        return [r for r in self.requests() if r["path"] == "/api/v2/client-insights"]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def app_env(self):
        """What points the application at this service."""
        return {"VANTORY_TEST_BKM_BASE_URL": self.base, "VANTORY_TEST_CA_BUNDLE": self.ca}
