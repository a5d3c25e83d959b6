"""The help drawer in the real window: opened from the tray's Help item above the sign-in dialog,
its Logs and Config tabs, checked on screenshots."""
import os
import tempfile
from pathlib import Path

from selenium.webdriver.common.by import By

from screenshot import Screenshot
from vantory_window import wait_until

BACKGROUND = (0x15, 0x1C, 0x2B)  # the theme's background, the drawer's fill
DRAWER_WIDTH = 672


def snapshot(app, name):
    data = app.snapshot()
    shots = Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.gettempdir())
    (shots / f"help-{name}.png").write_bytes(data)
    return Screenshot(data)


def drawer_state(app):
    return app.driver.execute_script(
        "const d = document.querySelector('[data-testid=help-drawer]');"
        "if (!d) return null;"
        "const r = d.getBoundingClientRect();"
        "const tab = d.querySelector('[role=tab][aria-selected=true]');"
        "const panel = d.querySelector('[role=tabpanel]:not([hidden])');"
        "return {x: r.x, width: r.width, right: r.right, tab: tab && tab.id, panel: panel && panel.id,"
        " text: panel ? panel.innerText : ''};")


def click_tab(app, label):
    app.driver.find_element(By.XPATH, f"//div[@data-testid='help-drawer']//button[@role='tab'][normalize-space()='{label}']").click()


def test_help_opens_from_the_tray_with_its_logs_and_config_tabs(app):
    wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-testid=sign-in-dialog]')"),
               timeout=30, what="the sign-in dialog")
    app.invoke("test:tray_activate", {"id": "tray_menu_help"})
    wait_until(lambda: drawer_state(app) is not None, timeout=15, what="the help drawer")
    window_width = app.driver.execute_script("return window.innerWidth")
    # It slides in from the right edge: measured once it has come to rest there.
    wait_until(lambda: drawer_state(app)["right"] == window_width, timeout=15, what="the drawer to slide in")
    state = drawer_state(app)
    assert state["width"] == DRAWER_WIDTH and state["right"] == window_width
    assert state["tab"] == "help-tab-faq" and state["panel"] == "help-tabpanel-faq"
    assert "How does Vantory VPN work?" in state["text"]

    click_tab(app, "Logs")
    wait_until(lambda: drawer_state(app)["panel"] == "help-tabpanel-logs", what="the Logs tab")
    assert "VPN Logs" in drawer_state(app)["text"] and "No logs available" in drawer_state(app)["text"]
    shot = snapshot(app, "logs")
    assert shot.colours() > 40, "the page is blank"
    left = int(state["x"])
    # The drawer is filled with the page background; the page beside it is dimmed well below it.
    # Left of the notice column (at most 28rem wide, 1rem from the edge): without a service the
    # start-up's account check says its failure there.
    drawer_box = (left + 20, shot.height - 120, shot.width - 480, shot.height - 20)
    assert shot.count_near(BACKGROUND, drawer_box, tolerance=10) > 0.8 * (drawer_box[2] - drawer_box[0]) * 100
    dim = shot.mean((10, shot.height - 120, max(left - 10, 20), shot.height - 20))
    assert all(m < c for m, c in zip(dim, BACKGROUND)), f"no overlay beside the drawer: {dim}"
    # The title and the tab bar are drawn: many colours in the drawer's top.
    assert shot.colours((left, 0, shot.width, 160)) > 20

    click_tab(app, "Config")
    wait_until(lambda: drawer_state(app)["panel"] == "help-tabpanel-config", what="the Config tab")
    text = drawer_state(app)["text"]
    assert "VPN Configuration" in text and "No VPN configuration loaded" in text
    shot = snapshot(app, "config")
    assert shot.colours((left, 0, shot.width, shot.height)) > 20

    app.driver.find_element(By.TAG_NAME, "body").send_keys("\ue00c")  # Escape
    wait_until(lambda: drawer_state(app) is None, what="the drawer to close")
