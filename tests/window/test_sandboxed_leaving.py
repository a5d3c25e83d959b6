"""Leaving the application: closing the window without a tray quits as the tray's Quit does, with
a tray it only hides, and Quit always ends the program with status 0, also while usage events,
the log streamer and helper exchanges are still at work (the test build runs under ASan).

Runs in the helper sandbox (a private /run): a stand-in helper answers on the compiled-in socket
path and records every request; the HTTPS fake service answers the usage events, slowly."""
import contextlib
import os
import time

import pytest
from selenium.common.exceptions import WebDriverException

from fake_service import FakeService
from stand_in_helper import StandInHelper
from vantory_window import App, wait_until

NO_TRAY_LINE = "No tray icon is shown: closing the window quits the application"
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault", "terminate called")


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
