"""What the page says in the real window when it cannot go on: an account check that the service
fails (503) shows the sign-in dialog and the failure's sentence; an environment check that fails
(the helper cannot be installed: sudo refuses) keeps the loading overlay with the sentence and
what to do, without progress lines, and Settings opens above it. Checked on screenshots."""
import json
import os
import shutil
import tempfile
import time
from pathlib import Path

import pytest
from selenium.common.exceptions import NoAlertPresentException, UnexpectedAlertPresentException
from selenium.webdriver.common.by import By

from fake_service import FakeService
from screenshot import Screenshot
from vantory_window import App, wait_until

# The account check's own sentence for a service error.
UNAVAILABLE = 'Failed to get user info: 503 Service Unavailable - {"message": "Service Unavailable"}'
USER = {"username": "fake-user", "avatar": "", "local": {"vmRegion": "eu-west-1"}}
ADVICE = "Open Settings to install OpenVPN or to install and start the helper, then start Vantory VPN again."
PROGRESS = ("Starting Vantory...", "Preparing the roost", "Vantoring out commands")


@pytest.fixture
def service():
    fake = FakeService()
    yield fake
    fake.stop()


def answer_account(service, status, body):
    service.call("POST", "/__fake/route", {"method": "GET", "path": "/api/v2/users/self", "status": status,
                                           "body": json.dumps(body), "content_type": "application/json"})


def page_state(app):
    return app.driver.execute_script(
        "const overlay = document.querySelector('[data-testid=loading-overlay]');"
        "const notice = document.querySelector('[data-testid=blocked-notice]');"
        "const advice = document.querySelector('[data-testid=blocked-advice]');"
        "return {overlay: overlay && overlay.textContent, notice: notice && notice.textContent,"
        " advice: advice && advice.textContent,"
        " signIn: !!document.querySelector('[data-testid=sign-in-dialog]'),"
        " settings: !!document.querySelector('[role=dialog][aria-labelledby]') &&"
        "   Array.from(document.querySelectorAll('[role=dialog]')).some(d => d.textContent.includes('OpenVPN Configuration')),"
        " toasts: Array.from(document.querySelectorAll('[data-toast-type]')).map("
        "   t => [t.getAttribute('data-toast-type'), (t.querySelector('p') || t).textContent.trim()])};")


def snapshot(app, name, settle_timeout=20.0):
    data = app.snapshot(settle_timeout=settle_timeout)
    shots = Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.gettempdir())
    (shots / f"failure-{name}.png").write_bytes(data)
    return Screenshot(data)


def box_of(app, selector):
    return tuple(app.driver.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];", selector))


def test_an_account_check_the_service_fails_shows_the_sign_in_dialog_and_the_sentence(service):
    answer_account(service, 503, {"message": "Service Unavailable"})
    with App(env=service.app_env()) as app:
        try:
            wait_until(lambda: page_state(app)["signIn"] and ["error", UNAVAILABLE] in page_state(app)["toasts"],
                       timeout=60, what="the sign-in dialog and the failure's notice")
        except TimeoutError:
            try:
                app.invoke("auth_get_self")
                said = None
            except Exception as e:  # noqa: BLE001 - shown in the failure
                said = str(e)
            raise AssertionError(f"{page_state(app)}; the check says {said!r}")
        assert page_state(app)["notice"] is None
        # The notice lives 6 s: its place is read first, and the shot does not wait for the
        # dialog's fade to end (a loaded machine may take longer than the notice lives).
        toast = box_of(app, "[data-toast-type]")
        shot = snapshot(app, "account-503", settle_timeout=1.0)
        assert shot.colours(toast) > 10, "the notice is not drawn"


def accept_message_box(app):
    """The page's message box with the check's sentence: read, then confirmed with Return as a
    person would (it is the desktop's own dialog, which WebDriver can read but not answer)."""
    boxes = app.message_boxes()
    if not boxes:
        return None
    try:
        text = app.driver.switch_to.alert.text
    except NoAlertPresentException:
        text = None
    app.press_keys(boxes[0]["id"], "Return")
    wait_until(lambda: app.message_boxes() == [], timeout=20, what="the message box to close")
    return text


def wait_for_failure_notice(app):
    """The page's state once the overlay shows the check's failure, and the text of the message
    box it came with (answered on the way), if one was read."""
    seen = {}

    def failed():
        text = accept_message_box(app)
        if text:
            seen["box"] = text
        try:
            state = page_state(app)
        except UnexpectedAlertPresentException:
            return None  # a message box came meanwhile: the next round answers it
        # While a message box is open the driver may also answer a script with nothing.
        return state is not None and state["notice"] is not None and state
    return wait_until(failed, timeout=120, what="the overlay's failure notice"), seen


def answer_lists_as_signed_in(service):
    """The account's lists answer as for the signed-in account: a refusal there would sign the
    page out, with the sign-in dialog over the overlay."""
    for path in ("/api/v2/vantory-vpn/servers/machines", "/api/v2/vantory-vpn/servers/networks", "/api/v2/vms/running"):
        service.call("POST", "/__fake/route", {"method": "GET", "path": path, "status": 200, "body": '{"data": []}',
                                               "content_type": "application/json"})


def test_a_failed_environment_check_keeps_its_sentence_on_the_overlay(service):
    if os.path.exists("/usr/local/bin/vantory-helper"):
        pytest.skip("a helper is installed on this machine: the check would not install one")
    answer_account(service, 200, {"data": {"user": USER}})
    answer_lists_as_signed_in(service)
    home = tempfile.mkdtemp(prefix="vantory-window-envfail-")
    try:
        environment_fails(service, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def environment_fails(service, home):
    # No helper is installed here, so the check installs it: the program's own sudo (under the
    # test build's system root) refuses, as one that needs a password nobody gives does.
    sudo = Path(home) / "system-root/usr/bin/sudo"
    sudo.parent.mkdir(parents=True)
    sudo.write_text('#!/bin/sh\necho "sudo: a password is required" >&2\nexit 1\n')
    sudo.chmod(0o755)
    env = {**service.app_env(), "VANTORY_TEST_SYSTEM_ROOT": str(sudo.parent.parent.parent)}
    with App(env=env, home=home) as app:
        state, seen = wait_for_failure_notice(app)
        sentence = state["notice"]
        assert sentence and sentence == seen.get("box", sentence), (sentence, seen)
        assert state["advice"] == ADVICE, state
        assert ["error", sentence.strip()] in state["toasts"], state
        # No progress line, now or a rotation later.
        for _ in range(2):
            assert not any(line in page_state(app)["overlay"] for line in PROGRESS), page_state(app)
            time.sleep(4.5)  # one rotation of the old lines: none may come back
        shot = snapshot(app, "environment")
        assert shot.colours(box_of(app, "[data-testid=blocked-notice]")) > 10, "the notice is not drawn"
        assert shot.colours(box_of(app, "[data-testid=blocked-advice]")) > 5, "the advice is not drawn"

        app.driver.find_element(By.XPATH, "//div[@data-testid='loading-overlay']//button[normalize-space()='Open Settings']").click()
        wait_until(lambda: page_state(app)["settings"], timeout=15, what="the settings drawer")
        wait_until(lambda: app.driver.execute_script(
            "return Array.from(document.querySelectorAll('button')).some(b => b.textContent.trim() === 'Start Helper')"),
            timeout=15, what="Settings' Start Helper")
        snapshot(app, "environment-settings")
        assert page_state(app)["notice"] == sentence
