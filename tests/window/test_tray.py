"""The tray, built at start-up through the shell, driven through the real bridge and menu."""
import contextlib

import pytest
from selenium.common.exceptions import WebDriverException

from vantory_window import App, CommandError, wait_until

FAST = {"VANTORY_TEST_TIMINGS": "tray_sync_interval_ms=200"}


@pytest.fixture
def tray_app():
    with App(env=FAST, record_exit=True) as running:
        yield running


def menu(app):
    return {item["id"]: (item["label"], item["enabled"]) for item in app.invoke("test:tray")["items"]
            if not item["separator"]}


def test_tray_menu_right_after_start(tray_app):
    tray = tray_app.invoke("test:tray")
    assert tray["backend"] == "ayatana"
    assert [i["id"] or "separator" for i in tray["items"]] == [
        "tray_menu_open", "tray_menu_selected", "tray_menu_toggle", "tray_menu_protocol_udp",
        "tray_menu_protocol_tcp", "tray_menu_help", "separator", "tray_menu_quit"]
    assert menu(tray_app) == {
        "tray_menu_open": ("Open", True),
        "tray_menu_selected": ("Selected: none", False),
        "tray_menu_toggle": ("Connect", False),
        "tray_menu_protocol_udp": ("\u25cf Protocol: UDP", True),
        "tray_menu_protocol_tcp": ("\u25cb Protocol: TCP", False),
        "tray_menu_help": ("Help", True),
        "tray_menu_quit": ("Quit", True),
    }


def test_tray_commands_answer_through_the_bridge(tray_app):
    with pytest.raises(CommandError) as failure:
        tray_app.invoke("tray_set_protocol", {"protocol": "TCP"})
    assert str(failure.value) == "Invalid protocol: expected 'udp' or 'tcp', got 'TCP'"
    assert tray_app.invoke("tray_set_protocol", {"protocol": "tcp"}) is None
    wait_until(lambda: menu(tray_app)["tray_menu_protocol_tcp"][0] == "\u25cf Protocol: TCP",
               what="the menu to show TCP")
    assert menu(tray_app)["tray_menu_protocol_udp"][0] == "\u25cb Protocol: UDP"


def test_help_item_shows_the_window_and_tells_the_page(tray_app):
    tray_app.invoke("test:request_close")
    wait_until(lambda: tray_app.window_state()["visible"] is False, what="the window to hide")
    tray_app.listen("tray-open-help")
    tray_app.invoke("test:tray_activate", {"id": "tray_menu_help"})
    assert tray_app.wait_for_event("tray-open-help") == [None]
    assert tray_app.window_state()["visible"] is True


def test_quit_item_ends_the_application(tray_app):
    with contextlib.suppress(WebDriverException):  # the window may be gone before the answer
        tray_app.driver.execute_script(
            "window.__VANTORY__.invoke('test:tray_activate', {id: 'tray_menu_quit'}); return true;")
    assert tray_app.exit_status(timeout=20) == 0, tray_app.log_text()[-4000:]
