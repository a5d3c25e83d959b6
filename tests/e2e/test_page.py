"""The page's start-up in the real window: signed out, browser sign-in, environment check, the
signed-in page with its header, checked on screenshots.

Runs on the machine road-harness lays out (the real helper installed and running as root, so the
environment check finds it current), against the HTTPS fake service and the fake browser. The
steps share one application and run in order.
"""
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "window"))
sys.path.insert(0, str(HERE))

from screenshot import Screenshot  # noqa: E402
from test_road import USER, FakeService, keystore_forget  # noqa: E402
from vantory_window import App, wait_until  # noqa: E402

KEYRING = "@s"
MACHINE = {"vpnKey": "eu-west-1", "label": "EU West", "region": "eu-west-1", "hasTCP": True}
BACKGROUND = (0x15, 0x1C, 0x2B)  # the theme's background
CARD = (0x1C, 0x25, 0x38)
RED = (0xFF, 0x5B, 0x67)  # the badge's dot while disconnected
PRIMARY = (0xA3, 0xEA, 0x2A)


@pytest.fixture(scope="module")
def world():
    keystore_forget()
    service = FakeService()
    service.set_state({"user": USER, "machines": [MACHINE], "networks": [], "running": []})
    shots = Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.mkdtemp(prefix="vantory-page-shots-"))
    shots.mkdir(parents=True, exist_ok=True)
    app = App(env={
        "VANTORY_TEST_BKM_BASE_URL": service.base,
        "VANTORY_TEST_CA_BUNDLE": str(service.ca),
        "VANTORY_TEST_KEYRING": KEYRING,
    })
    shutil.copy(os.environ["VANTORY_FAKE_XDG_OPEN"], app.stub_program("xdg-open", ""))
    app.sudo_calls = app.recorder("sudo")
    app.start()
    yield app, service, shots
    app.close()
    service.stop()
    keystore_forget()
    if not os.environ.get("VANTORY_PAGE_SHOTS"):
        shutil.rmtree(shots, ignore_errors=True)


def page_state(app):
    return app.driver.execute_script(
        "return {dialog: !!document.querySelector('[data-testid=sign-in-dialog]'),"
        " overlay: !!document.querySelector('[data-testid=loading-overlay]'),"
        " badge: (document.querySelector('header [data-colour]') || {}).textContent || null,"
        " colour: (document.querySelector('header [data-colour]') || {dataset: {}}).dataset.colour || null};")


def screenshot(app, shots, name):
    data = app.snapshot()
    (shots / f"{name}.png").write_bytes(data)
    return Screenshot(data)


def test_01_signed_out_start_shows_the_sign_in_dialog_above_the_overlay(world):
    app, _, shots = world
    wait_until(lambda: page_state(app)["dialog"], timeout=30, what="the sign-in dialog")
    state = page_state(app)
    assert state["overlay"] is True
    button = app.driver.find_element(By.XPATH, "//button[normalize-space()='Log in with browser']")
    assert button.is_displayed() and button.is_enabled()
    title = app.driver.find_element(By.XPATH, "//h2[normalize-space()='Sign in to Vantory VPN']")
    box = title.rect
    shot = screenshot(app, shots, "signed-out")
    assert shot.colours() > 40, "the signed-out page is blank"
    # The dialog's card stands out in the middle of the darkened window.
    cx, cy = shot.width // 2, shot.height // 2
    assert shot.count_near(CARD, (cx - 150, cy - 100, cx + 150, cy + 100), tolerance=10) > 2000
    # Its title is drawn: light text where the title element is.
    title_box = (int(box["x"]), int(box["y"]), int(box["x"] + box["width"]), int(box["y"] + box["height"]))
    assert shot.count_near((0xE6, 0xED, 0xF3), title_box, tolerance=40) > 30
    # The button in the primary colour.
    b = button.rect
    assert shot.count_near(PRIMARY, (int(b["x"]), int(b["y"]), int(b["x"] + b["width"]), int(b["y"] + b["height"])),
                           tolerance=30) > 500


def test_02_browser_sign_in_and_environment_check_open_the_page(world):
    app, service, _ = world
    app.driver.find_element(By.XPATH, "//button[normalize-space()='Log in with browser']").click()
    wait_until(lambda: not page_state(app)["dialog"], timeout=60, what="the sign-in to finish")
    wait_until(lambda: not page_state(app)["overlay"], timeout=60, what="the environment check to finish")
    paths = [r["path"] for r in service.requests()]
    assert "/api/v2/vantory-vpn/session/exchange" in paths
    wait_until(lambda: "/api/v2/vantory-vpn/servers/machines" in [r["path"] for r in service.requests()],
               timeout=30, what="the server load")
    assert not os.path.exists(app.sudo_calls), "a current helper needed no password"
    state = page_state(app)
    assert (state["badge"], state["colour"]) == ("Disconnected", "red")


def test_03_signed_in_page_screenshot_shows_header_and_no_overlay(world):
    app, _, shots = world
    # The first status poll has come (2 s after the check); the page is settled.
    wait_until(lambda: app.driver.execute_script(
        "return document.querySelectorAll('[role=dialog]').length === 0"), timeout=20, what="no dialog")
    header = app.driver.find_element(By.TAG_NAME, "header").rect
    badge = app.driver.find_element(By.CSS_SELECTOR, "header [data-colour]").rect
    shot = screenshot(app, shots, "signed-in")
    assert shot.colours() > 20, "the signed-in page is blank"
    # No darkened overlay: the body shows the theme's background, not 80 % black over it.
    body = (0, int(header["height"]) + 20, shot.width, shot.height)
    mean = shot.mean(body)
    assert all(abs(m - c) < 12 for m, c in zip(mean, BACKGROUND)), f"body colour {mean}, overlay still up?"
    # The header bar is drawn, with its logo and name, and the red dot of the badge.
    top = (0, 0, shot.width, int(header["height"]))
    assert shot.colours(top) > 20
    badge_box = (int(badge["x"]), int(badge["y"]), int(badge["x"] + badge["width"]), int(badge["y"] + badge["height"]))
    assert shot.count_near(RED, badge_box, tolerance=40) > 20
    assert shot.count_near((0xE6, 0xED, 0xF3), (0, 0, 400, int(header["height"])), tolerance=40) > 40  # the name


def test_04_page_says_it_listens_and_polls_the_status(world):
    app, _, _ = world
    app.listen("test-after-ready")
    app.invoke("test:emit_from_thread", {"event": "test-after-ready", "payload": 1})
    assert app.wait_for_event("test-after-ready") == [1]
    assert "Refused" not in app.log_text()
