"""Leaving the application: closing the window without a tray quits as the tray's Quit does, with
a tray it only hides, and Quit always ends the program with status 0, also while usage events,
the log streamer and helper exchanges are still at work (the test build runs under ASan).

Runs in the helper sandbox (a private /run): a stand-in helper answers on the compiled-in socket
path and records every request; the HTTPS fake service answers the usage events, slowly."""
import contextlib
import json
import os
import socket
import threading
import time

import pytest
from selenium.common.exceptions import WebDriverException

from fake_service import FakeService
from vantory_window import App, wait_until

SOCKET = "/var/run/vantory-vpn-helper.sock"
NO_TRAY_LINE = "No tray icon is shown: closing the window quits the application"
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault", "terminate called")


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


@pytest.fixture(scope="module", autouse=True)
def sandboxed():
    assert os.environ.get("VANTORY_IN_SANDBOX") == "1", "run through tests/support/helper-sandbox"


@pytest.fixture
def helper():
    stand_in = StandInHelper()
    yield stand_in
    stand_in.stop()


@pytest.fixture
def service():
    fake = FakeService()
    yield fake
    fake.stop()


def fire(app, name, args=None):
    """Invokes without waiting for the answer (the window may be gone before it comes)."""
    with contextlib.suppress(WebDriverException):
        app.driver.execute_script("window.__VANTORY__.invoke(arguments[0], arguments[1]).catch(() => {}); return true;",
                                  name, args or {})


def assert_clean_exit(app):
    assert app.exit_status(timeout=30) == 0, app.log_text()[-4000:]
    text = app.log_text()
    for mark in SANITIZER_MARKS:
        assert mark not in text, text[-6000:]


@pytest.mark.parametrize("tray", [{"indicator": False}, {"tray_host": False}], ids=["no-indicator-library", "no-tray-host"])
def test_closing_without_a_tray_quits_like_the_tray_quit(helper, tray):
    with App(record_exit=True, **tray) as app:
        menu = app.invoke("test:tray")
        assert menu["backend"] == ("none" if not tray.get("indicator", True) else "ayatana")
        disconnects = helper.count("Disconnect")
        fire(app, "test:request_close")  # as the window manager's close button
        assert_clean_exit(app)
        assert NO_TRAY_LINE in app.log_text()
        assert helper.count("Disconnect") == disconnects + 1


def test_closing_with_a_tray_only_hides_the_window(helper):
    with App(record_exit=True) as app:
        assert app.invoke("test:tray")["backend"] == "ayatana"
        app.invoke("test:request_close")
        wait_until(lambda: app.window_state()["visible"] is False, what="the window to hide")
        time.sleep(1.0)
        assert app.alive()
        assert helper.count("Disconnect") == 0
        assert NO_TRAY_LINE not in app.log_text()
        app.invoke("test:show")
        assert app.window_state()["visible"] is True


def test_repeated_quit_with_work_in_flight_exits_0(helper, service):
    # Every usage event waits 20 s at the service: they are all still under way at Quit.
    service.call("POST", "/__fake/route", {"method": "POST", "path": "/api/v2/client-insights", "delay_ms": 20000})
    env = {"VANTORY_TEST_BKM_BASE_URL": service.base, "VANTORY_TEST_CA_BUNDLE": service.ca, "VANTORY_LOG": "debug",
           "VANTORY_TEST_TIMINGS": "log_streamer_interval_ms=100,usage_event_limit_ms=300,tray_sync_interval_ms=100"}
    for run in range(3):
        with App(env=env, record_exit=True) as app:
            app.listen("vpn-logs")
            app.wait_for_event("vpn-logs", count=2, timeout=30)
            before = len(service.insights())
            for n in range(6):
                assert app.invoke("send_analytic_event", {"event": f"quit-test-{run}-{n}", "properties": {}}) is None
            wait_until(lambda: len(service.insights()) >= before + 6, timeout=30, what="the events at the service")
            for _ in range(2):  # a second Quit while the first is under way
                fire(app, "test:tray_activate", {"id": "tray_menu_quit"})
            assert_clean_exit(app)
            assert "Vantory VPN application ended" in app.log_text()
            assert helper.count("Disconnect") == run + 1
