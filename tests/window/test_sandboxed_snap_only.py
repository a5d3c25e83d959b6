"""A machine whose only OpenVPN is the snap package's launcher, in the real window: the start-up
check says it cannot be used, and Settings, opened from the overlay as its advice says, shows
"✗ OpenVPN not found" with Install OpenVPN. Checked on a screenshot.

Runs in the helper sandbox with /usr/sbin and /usr/local/sbin laid empty, so the machine's own
OpenVPN is gone from every place and from the search path; the launcher lies at /snap/bin/openvpn
under the test build's system root (which holds the fixed places) and that folder is on PATH, as
the snap package puts it."""
import os
import shutil
import tempfile
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from fake_service import FakeService
from test_page_failures import USER, answer_account, answer_lists_as_signed_in, box_of, snapshot, wait_for_failure_notice
from vantory_window import App, wait_until

REFUSED = "OpenVPN at /snap/bin/openvpn cannot be used"


@pytest.fixture(scope="module", autouse=True)
def snap_only_machine():
    assert os.environ.get("VANTORY_IN_SANDBOX") == "1", "run through tests/support/helper-sandbox"
    for place in ("/usr/sbin/openvpn", "/usr/local/sbin/openvpn"):
        assert not os.path.exists(place), f"{place} is there: lay /usr/sbin and /usr/local/sbin empty"


@pytest.fixture
def service():
    fake = FakeService()
    yield fake
    fake.stop()


def settings_openvpn(app):
    return app.driver.execute_script(
        "const status = document.querySelector('[data-testid=openvpn-status]');"
        "return {status: status && status.textContent.trim(),"
        " install: Array.from(document.querySelectorAll('[role=dialog] button')).some("
        "   b => b.textContent.trim() === 'Install OpenVPN')};")


def test_settings_offers_install_openvpn_on_a_snap_only_machine(service):
    answer_account(service, 200, {"data": {"user": USER}})
    answer_lists_as_signed_in(service)
    home = tempfile.mkdtemp(prefix="vantory-window-snap-")
    try:
        root = Path(home) / "system-root"
        (root / "snap/bin").mkdir(parents=True)
        os.symlink("/bin/true", root / "snap/bin/openvpn")  # stands in for /usr/bin/snap
        env = {**service.app_env(), "VANTORY_TEST_SYSTEM_ROOT": str(root),
               "PATH": f"{root / 'snap/bin'}:/usr/bin:/bin"}
        with App(env=env, home=home) as app:
            state, _ = wait_for_failure_notice(app)
            assert state["notice"].startswith(REFUSED), state
            assert "install OpenVPN" in state["advice"], state

            app.driver.find_element(
                By.XPATH, "//div[@data-testid='loading-overlay']//button[normalize-space()='Open Settings']").click()
            wait_until(lambda: settings_openvpn(app)["status"], timeout=30, what="Settings' OpenVPN status")
            found = settings_openvpn(app)
            assert found == {"status": "✗ OpenVPN not found", "install": True}, found
            # The path box shows what a connect would use: nothing was found.
            assert app.driver.execute_script(
                "return document.querySelector('[data-testid=openvpn-path]').textContent") == "Auto-detect"
            shot = snapshot(app, "snap-only-settings")
            assert shot.colours(box_of(app, "[data-testid=openvpn-status]")) > 5, "the status is not drawn"
    finally:
        shutil.rmtree(home, ignore_errors=True)
