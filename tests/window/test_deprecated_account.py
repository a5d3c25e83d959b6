"""The service answers both account requests with its deprecation sentence: in the real window
the page stops behind the loading overlay, whose notice says why and what to do, with the
new-version banner above it. Dismissing the banner, and starting again with it dismissed,
leaves the notice. Checked on screenshots."""
import os
import shutil
import tempfile
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from fake_service import FakeService
from screenshot import Screenshot
from vantory_window import App, CommandError, wait_until

DEPRECATED = "API request failed: 403 - API version 1.1.0 is deprecated"
NOTICE = ("Your account could not be loaded because this version of Vantory VPN is deprecated. "
          "Please download the latest version to continue.")
BANNER = "New version available:"


@pytest.fixture
def service():
    fake = FakeService()
    # Both account requests (the sign-in check and the account record) read this one route.
    fake.call("POST", "/__fake/route", {"method": "GET", "path": "/api/v2/users/self", "status": 403,
                                        "body": '{"message":"API version 1.1.0 is deprecated"}',
                                        "content_type": "application/json"})
    yield fake
    fake.stop()


def page_state(app):
    return app.driver.execute_script(
        "const notice = document.querySelector('[data-testid=blocked-notice]');"
        "const banner = document.querySelector('[data-testid=deprecation-banner]');"
        "const overlay = document.querySelector('[data-testid=loading-overlay]');"
        # Asked while the page may still be starting: the column is not there before the root draws.
        "const column = document.querySelector('[data-testid=server-panel-column]');"
        "return {notice: notice && notice.textContent, banner: banner && banner.textContent,"
        " overlay: !!overlay, signIn: !!document.querySelector('[data-testid=sign-in-dialog]'),"
        " panel: !!column && column.children.length > 0,"
        " toasts: Array.from(document.querySelectorAll('[data-toast-type]')).map(t => t.textContent)};")


def snapshot(app, name):
    data = app.snapshot()
    shots = Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.gettempdir())
    (shots / f"deprecated-{name}.png").write_bytes(data)
    return Screenshot(data)


def notice_box(app):
    return app.driver.execute_script(
        "const r = document.querySelector('[data-testid=blocked-notice]').getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];")


def test_a_deprecated_account_stops_the_page_with_a_notice_that_outlives_the_banner(service):
    home = tempfile.mkdtemp(prefix="vantory-window-deprecated-")
    try:
        run_twice(service, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run_twice(service, home):
    with App(env=service.app_env(), home=home) as app:
        wait_until(lambda: page_state(app)["notice"] == NOTICE, timeout=60, what="the overlay's notice")
        state = page_state(app)
        assert state["banner"] is not None and state["banner"].startswith(BANNER), state
        assert state["overlay"] and not state["signIn"] and not state["panel"], state
        assert state["toasts"] == [], state
        # The account record answers the same way: the page never got further than the check.
        with pytest.raises(CommandError) as refused:
            app.invoke("get_user_self")
        assert str(refused.value) == DEPRECATED
        paths = [r["path"] for r in service.call("GET", "/__fake/requests")]
        assert paths.count("/api/v2/users/self") == 2, paths  # the check, and the invoke above
        shot = snapshot(app, "stopped")
        box = notice_box(app)
        assert shot.colours(tuple(box)) > 20, "the notice is not drawn"

        app.driver.find_element(By.CSS_SELECTOR, "[data-testid=deprecation-banner] button").click()
        wait_until(lambda: page_state(app)["banner"] is None, what="the banner to go")
        assert page_state(app)["notice"] == NOTICE

    # A later start with the banner dismissed still says why nothing loads.
    with App(env=service.app_env(), home=home) as again:
        wait_until(lambda: page_state(again)["notice"] == NOTICE, timeout=60, what="the overlay's notice")
        state = page_state(again)
        assert state["banner"] is None and state["overlay"] and not state["signIn"], state
        shot = snapshot(again, "banner-dismissed")
        assert shot.colours(tuple(notice_box(again))) > 20, "the notice is not drawn"
