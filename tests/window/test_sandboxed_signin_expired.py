"""A sign-in that expires at the service leads back to sign-in in the real window: signed in
through the fake browser, the page ready (a stand-in helper answers on the compiled-in socket
path), then the service ends the session; the header's Refresh, and after a new sign-in a pick
of a server, bring the sign-in dialog with no notice, the session gone from the key store and
no sign-out request sent. Checked on screenshots.

Runs in the helper sandbox (a private /run), with /usr/local/bin laid empty so the stand-in
helper counts as installed, and in a session keyring of its own."""
import ctypes
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from fake_service import FakeService
from screenshot import Screenshot
from stand_in_helper import StandInHelper
from test_page_failures import box_of
from vantory_window import REPO, App, wait_until

KEY_DESCRIPTION = "vantory-vpn:session_cookies"
INSTALLED_HELPER = Path("/usr/local/bin/vantory-helper")


@pytest.fixture(scope="module", autouse=True)
def sandboxed():
    assert os.environ.get("VANTORY_IN_SANDBOX") == "1", "run through tests/support/helper-sandbox"
    # A keyring of this run alone: the application (a child) keeps the session in it.
    assert ctypes.CDLL("libkeyutils.so.1").keyctl_join_session_keyring(None) > 0
    # /usr/local/bin is an empty folder of the sandbox's: the helper counts as installed there.
    INSTALLED_HELPER.write_text("#!/bin/sh\nexit 0\n")
    yield
    INSTALLED_HELPER.unlink()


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


def stored_session():
    return subprocess.run(["keyctl", "search", "@s", "user", KEY_DESCRIPTION], capture_output=True, timeout=10).returncode == 0


def page_state(app):
    return app.driver.execute_script(
        "return {signIn: document.querySelectorAll('[data-testid=sign-in-dialog]').length,"
        " overlay: !!document.querySelector('[data-testid=loading-overlay]'),"
        " rows: document.querySelectorAll('[data-testid=server-row]').length,"
        " loggedIn: document.body.textContent.includes('Logged in as'),"
        " toasts: Array.from(document.querySelectorAll('[data-toast-type]')).map(t => t.textContent)};")


def snapshot(app, name):
    data = app.snapshot()
    shots = Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.gettempdir())
    (shots / f"signin-expired-{name}.png").write_bytes(data)
    return Screenshot(data)


def sign_in(app):
    wait_until(lambda: page_state(app)["signIn"] == 1, timeout=60, what="the sign-in dialog")
    app.driver.find_element(By.XPATH, "//button[normalize-space()='Log in with browser']").click()
    wait_until(lambda: page_state(app)["rows"] > 0 and not page_state(app)["overlay"] and not page_state(app)["signIn"],
               timeout=90, what="the signed-in page with its servers")
    assert stored_session(), "the sign-in was not kept in the key store"


def expire_then(app, service, act, name):
    service.call("POST", "/__fake/expire")
    service.call("DELETE", "/__fake/requests")
    act()
    wait_until(lambda: page_state(app)["signIn"] == 1, timeout=30, what="the sign-in dialog")
    shot = snapshot(app, name)
    state = page_state(app)
    assert state["rows"] == 0 and not state["loggedIn"], state
    assert state["toasts"] == [], state
    assert shot.colours(box_of(app, "[data-testid=sign-in-dialog]")) > 20, "the sign-in dialog is not drawn"
    assert not stored_session(), "the refused session is still in the key store"
    paths = [r["path"] for r in service.requests()]
    assert "/logout" not in paths, paths


def test_an_expired_sign_in_brings_the_sign_in_dialog(helper, service):
    home = tempfile.mkdtemp(prefix="vantory-window-expired-")
    env = {**service.app_env(), "VANTORY_TEST_KEYRING": "@s", "SUDO_USER": None}
    try:
        with App(env=env, home=home) as app:
            shutil.copy(Path(REPO) / "tests/fake-service/xdg-open", app.stub_program("xdg-open", ""))
            sign_in(app)
            snapshot(app, "signed-in")

            refresh = app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Refresh Brackmoor data']")
            expire_then(app, service, refresh.click, "after-refresh")

            sign_in(app)
            row = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=server-row] button[aria-pressed]")
            expire_then(app, service, row.click, "after-pick")
    finally:
        shutil.rmtree(home, ignore_errors=True)
