"""The signed-in page in the real window, on the machine road-harness lays out: the server list
and the map, a real connection through the lab with the map's popup, the help drawer's Logs and
Config tabs, the settings drawer
with the real helper's version, feedback that reaches the fake service, and a real sign-out.
Each screen is checked on a screenshot. The steps share one application and run in order.
"""
import base64
import ipaddress
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "window"))
sys.path.insert(0, str(HERE))

from test_page import page_state, screenshot  # noqa: E402
from test_road import USER, FakeService, keystore_forget, keystore_read, tunnels  # noqa: E402
from vantory_window import App, CommandError, wait_until  # noqa: E402

KEYRING = "@s"
NOT_SIGNED_IN = "You are not authenticated. Please login to continue."
TUNNEL_NET = ipaddress.ip_network("10.8.0.0/24")
MACHINE = {"vpnKey": "eu-west-1", "label": "EU West", "region": "eu-west-1", "hasTCP": True}
NETWORK = {"vpnKey": "lab-net", "label": "Lab Network", "region": "us-east-1", "status": "active",
           "roomCode": "lab-room", "roomTitle": "Lab Room"}
FOREGROUND = (0xE6, 0xED, 0xF3)
PRIMARY = (0xA3, 0xEA, 0x2A)
SELECTED_MARKER = (0x71, 0x9C, 0xF9)
INACTIVE_MARKER = (0x9C, 0x99, 0x98)
CARD = (0x1C, 0x25, 0x38)
LAND = (0x1B, 0x24, 0x36)  # the map's land fill
DEPRECATED = {"method": "GET", "path": "/api/v2/vantory-vpn/servers/machines", "status": 403, "times": 1,
              "body": '{"message":"This API version is deprecated"}', "content_type": "application/json"}


@pytest.fixture(scope="module")
def world():
    keystore_forget()
    profile = Path(os.environ["VANTORY_LAB_PROFILE"]).read_text()
    service = FakeService()
    service.set_state(service_state(profile))
    shots = Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.mkdtemp(prefix="vantory-drawer-shots-"))
    shots.mkdir(parents=True, exist_ok=True)
    app = App(env={
        "VANTORY_TEST_BKM_BASE_URL": service.base,
        "VANTORY_TEST_CA_BUNDLE": str(service.ca),
        "VANTORY_TEST_KEYRING": KEYRING,
    })
    shutil.copy(os.environ["VANTORY_FAKE_XDG_OPEN"], app.stub_program("xdg-open", ""))
    app.start()
    app.profile = profile
    yield app, service, shots
    app.close()
    service.stop()
    keystore_forget()
    if not os.environ.get("VANTORY_PAGE_SHOTS"):
        shutil.rmtree(shots, ignore_errors=True)


def service_state(profile, running=()):
    encoded = base64.b64encode(profile.encode()).decode()
    return {
        "user": USER, "machines": [MACHINE], "networks": [NETWORK], "running": list(running),
        "configs": {"eu-west-1": {"status": "success", "data": {
            "filename": "eu-west-1-udp.ovpn", "url": "data:application/x-openvpn-profile;base64," + encoded}}},
    }


def js(app, script, *args):
    return app.driver.execute_script(script, *args)


def box_of(element):
    # From the page itself: WebDriver refuses the box of an element outside the view.
    r = element.parent.execute_script("const r = arguments[0].getBoundingClientRect();"
                                      "return {x: r.x, y: r.y, width: r.width, height: r.height};", element)
    return int(r["x"]), int(r["y"]), int(r["x"] + r["width"]), int(r["y"] + r["height"])


def click_text(app, text, within="//body"):
    app.driver.find_element(By.XPATH, f"{within}//button[normalize-space()='{text}']").click()


def drawer_text(app, testid):
    return js(app, "const d = document.querySelector(`[data-testid=${arguments[0]}]`); return d ? d.innerText : null;",
              testid)


def visible_panel(app):
    return js(app, "const p = document.querySelector('[data-testid=help-drawer] [role=tabpanel]:not([hidden])');"
                   "return p ? {id: p.id, text: p.innerText} : null;")


# --- the page --------------------------------------------------------------------------------

def marker(app, region):
    return app.driver.find_element(By.CSS_SELECTOR, f"[data-testid=map-marker] img[data-region='{region}']")


def test_02_signed_in_page_shows_the_list_and_the_map_with_its_markers(world):
    app, service, shots = world
    wait_until(lambda: page_state(app)["dialog"], timeout=30, what="the sign-in dialog")
    click_text(app, "Log in with browser")
    wait_until(lambda: not page_state(app)["dialog"] and not page_state(app)["overlay"], timeout=90,
               what="the sign-in and the environment check")
    wait_until(lambda: js(app, "return document.querySelectorAll('[data-testid=server-row]').length") == 2,
               timeout=30, what="the server list")
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=server-map][data-map-ready]')"),
               timeout=60, what="the map")
    wait_until(lambda: js(app, "return document.querySelectorAll('[data-testid=map-marker] img').length") == 2,
               timeout=30, what="the markers")
    panel = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=server-panel]")
    text = js(app, "return arguments[0].innerText", panel)
    for words in ("VPN servers", "Recommended for best connection:", "Europe (Ireland)", "Network VPN servers:",
                  "Lab Room"):
        assert words in text, f"{words!r} missing from the list: {text!r}"
    row = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=server-row][data-key='eu-west-1'] button[aria-pressed]")
    if row.get_attribute("aria-pressed") != "true":
        row.click()
    wait_until(lambda: marker(app, "eu-west-1").get_attribute("alt") == "VPN Selected", timeout=20, what="the pick")
    assert marker(app, "us-east-1").get_attribute("alt") == "VPN Inactive"
    # The camera's flight takes 2.5 s; the markers stand still after it.
    wait_until(lambda: js(app, "return document.querySelector('[data-testid=server-map]').dataset.cameraZoom") == "3.000",
               timeout=30, what="the camera")
    shot = screenshot(app, shots, "map-and-list")
    assert shot.colours() > 60, "the page is blank"
    # The list is drawn: the card, and light text where the row's name is.
    p = box_of(panel)
    assert shot.count_near(CARD, p, tolerance=12) > 20000, "no server card"
    name = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=server-row][data-key='eu-west-1'] [data-testid=server-name]"))
    assert shot.count_near(FOREGROUND, name, tolerance=40) > 20
    # The map is drawn: land lighter than the ocean right of the panel, and the two markers.
    right = (p[2] + 20, p[1], shot.width, shot.height)
    assert shot.colours(right) > 6, "no map beside the list"
    assert shot.count_near(SELECTED_MARKER, box_of(marker(app, "eu-west-1")), tolerance=30) > 20
    us = box_of(marker(app, "us-east-1"))
    if us[0] >= 0 and us[2] <= shot.width and us[1] >= 0 and us[3] <= shot.height:
        assert shot.count_near(INACTIVE_MARKER, us, tolerance=30) > 20


def focused_text(app):
    return js(app, "const e = document.activeElement;"
                   " return e ? (e.getAttribute('aria-label') || e.textContent || '').replace(/\\s+/g, ' ').trim() : '';")


def test_02a_running_machines_by_keyboard(world):
    """The running machines' list opened from the keyboard takes the focus, copying keeps it there,
    and Escape gives it back to the count button."""
    app, service, shots = world
    service.set_state(service_state(app.profile, running=[
        {"id": "i-1", "title": "Web box", "region": "eu-west-1", "remote": {"privateIP": "10.10.1.5"}}]))
    app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Refresh Brackmoor data']").click()
    count = "[data-testid=server-row][data-key='eu-west-1'] button[aria-label='1 running instance']"
    wait_until(lambda: js(app, "return !!document.querySelector(arguments[0])", count), timeout=30,
               what="the running machine's count")
    app.driver.find_element(By.CSS_SELECTOR, count).send_keys(Keys.ENTER)
    wait_until(lambda: "Web box" in focused_text(app), timeout=20, what="the focus in the list")
    shot = screenshot(app, shots, "running-machines")
    popover = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=instances-popover]")
    assert "1 Running Instance" in popover.text and "10.10.1.5" in popover.text
    assert shot.count_near(FOREGROUND, box_of(popover), tolerance=40) > 30, "the list is not drawn"
    app.driver.switch_to.active_element.send_keys(Keys.ENTER)
    wait_until(lambda: "Copied!" in popover.text, timeout=20, what="the copy")
    assert "Web box" in focused_text(app)
    app.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=instances-popover]')"),
               timeout=20, what="the list to close")
    assert focused_text(app) == "1 running instance"
    # By the pointer: moving onto the count opens the list and the click that follows keeps it open
    # (two frames later it is still there); the next click closes it.
    is_open = "return !!document.querySelector('[data-testid=instances-popover][data-state=open]')"
    app.driver.find_element(By.CSS_SELECTOR, count).click()
    wait_until(lambda: js(app, is_open), timeout=20, what="the list opened by the pointer")
    still_open = app.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done("
        "!!document.querySelector('[data-testid=instances-popover][data-state=open]'))));")
    assert still_open, "the click closed the list the pointer had opened"
    app.driver.find_element(By.CSS_SELECTOR, count).click()
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=instances-popover]')"),
               timeout=20, what="the list to close on the next click")
    # The machine stops again, so the later screens show the list as before.
    service.set_state(service_state(app.profile))
    app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Refresh Brackmoor data']").click()
    # The list reloads ("Loading servers..."), then shows the server again without a count.
    wait_until(lambda: js(app, "return !!document.querySelector(\"[data-testid=server-row][data-key='eu-west-1']\")"
                               " && !document.querySelector(arguments[0])", count),
               timeout=30, what="the list again without the count")


def resize_window(app, width, height=816):
    main = next(w for w in app.native_windows() if w["transient_for"] is None and w["width"] > 400)
    app.x_tool("xdotool", "windowsize", str(main["id"]), str(width), str(height))
    wait_until(lambda: js(app, "return [window.innerWidth, window.innerHeight]") == [width, height], timeout=30,
               what=f"the window at {width} x {height}")


def card_left(app):
    return js(app, "return document.querySelector('[data-testid=server-panel]').getBoundingClientRect().left")


def test_02b_at_800_px_the_banner_comes_beside_the_panel_which_stays_put(world):
    app, service, shots = world
    resize_window(app, 800)
    before = card_left(app)
    # One server list answers that this version is deprecated: the banner comes and stays.
    service.call("POST", "/__fake/route", DEPRECATED)
    app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Refresh Brackmoor data']").click()
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=deprecation-banner]')"), timeout=30,
               what="the banner")
    assert card_left(app) == before
    app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Refresh Brackmoor data']").click()
    wait_until(lambda: js(app, "return document.querySelectorAll('[data-testid=server-row]').length") == 2,
               timeout=30, what="the server list again")
    banner = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=deprecation-banner]"))
    assert card_left(app) == before and banner[0] > before
    shot = screenshot(app, shots, "banner-800")
    assert shot.colours(banner) > 20, "the banner is not drawn"


def test_03_connecting_for_real_shows_the_popup_with_the_tunnel_address(world):
    app, _, shots = world
    wait_until(lambda: app.driver.find_element(By.XPATH, "//button[normalize-space()='Connect']").is_enabled(),
               timeout=30, what="Connect enabled")
    click_text(app, "Connect")
    wait_until(lambda: page_state(app)["badge"] == "Connected", timeout=120, what="the connection")
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=popup-ip]')"
                               " && document.querySelector('[data-testid=popup-ip]').textContent !== ''"),
               timeout=20, what="the popup's address")
    popup = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=connected-popup]")
    address = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=popup-ip]").text
    assert ipaddress.ip_address(address) in TUNNEL_NET
    assert len(tunnels()) == 1
    assert marker(app, "eu-west-1").get_attribute("alt") == "VPN Connected"
    assert "Connected" in popup.text and "UDP" in popup.text and "Europe (Ireland)" in popup.text
    wait_until(lambda: js(app, "const n = document.querySelector('[data-testid=connected-popup]').parentElement;"
                               "return getComputedStyle(n).opacity === '1'"
                               " && n.getAnimations().every(a => a.playState === 'finished');"),
               timeout=30, what="the popup to rise into place")
    shot = screenshot(app, shots, "connected")
    word = box_of(popup.find_element(By.XPATH, ".//span[normalize-space()='Connected']"))
    assert shot.count_near(PRIMARY, word, tolerance=40) > 10, "the popup is not drawn"
    assert shot.count_near(FOREGROUND, box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=popup-ip]")),
                           tolerance=40) > 10, "the address is not drawn"


def test_03a_the_popup_leaves_disconnect_free_and_a_resize_redraws_the_land(world):
    app, _, shots = world
    disconnect = app.driver.find_element(By.XPATH, "//button[normalize-space()='Disconnect']")
    # 4 px in from each corner (the rounded corners take no press) and the centre.
    free = ("const b = arguments[0], r = b.getBoundingClientRect();"
            "return [[r.left + 4, r.top + 4], [r.right - 4, r.top + 4], [r.left + 4, r.bottom - 4],"
            " [r.right - 4, r.bottom - 4], [r.left + r.width / 2, r.top + r.height / 2]]"
            ".every(([x, y]) => b.contains(document.elementFromPoint(x, y)));")
    wait_until(lambda: js(app, "return document.querySelector('[data-testid=server-map]').dataset.mapIdle") == "true",
               timeout=60, what="the camera at rest")
    wait_until(lambda: js(app, free, disconnect), timeout=20, what="Disconnect free of the popup")
    shot = screenshot(app, shots, "connected-800")
    assert shot.count_near(PRIMARY, box_of(app.driver.find_element(By.XPATH, "//span[normalize-space()='Connected']"
                                                                   "[ancestor::*[@data-testid='connected-popup']]")),
                           tolerance=40) > 10, "the popup is not drawn"
    # Wide again (no switch of layout, so the camera stays): the land is drawn at once.
    resize_window(app, 1496)
    shot = screenshot(app, shots, "resized")
    panel = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=server-panel]"))
    right = (panel[2] + 20, 80, shot.width, shot.height)
    assert shot.count_near(LAND, right, tolerance=3) > 20000, "the map shows no land after the resize"
    # The banner goes for the steps after this one.
    app.driver.find_element(By.CSS_SELECTOR, "[data-testid=deprecation-banner] button").click()
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=deprecation-banner]')"),
               what="the banner to go")


# --- the help drawer --------------------------------------------------------------------------

def open_help(app):
    app.driver.find_element(By.CSS_SELECTOR, "header button[aria-label='Help and Troubleshooting']").click()
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=help-drawer]')"), timeout=15,
               what="the help drawer")
    app.wait_settled("[data-testid=help-drawer]")


def click_tab(app, label):
    app.driver.find_element(By.XPATH, f"//div[@data-testid='help-drawer']//button[@role='tab'][normalize-space()='{label}']").click()


def test_04_help_logs_tab_shows_the_tunnels_log_lines(world):
    app, _, shots = world
    open_help(app)
    click_tab(app, "Logs")
    wait_until(lambda: (visible_panel(app) or {}).get("id") == "help-tabpanel-logs", what="the Logs tab")
    wait_until(lambda: "Initialization Sequence Completed" in visible_panel(app)["text"], timeout=30,
               what="the tunnel's log lines")
    lines = js(app, "return document.querySelectorAll('[data-testid=help-log-line]').length")
    assert lines > 5
    scrolled = js(app, "const b = document.querySelector('[data-testid=help-log-box]');"
                       "return b.scrollTop + b.clientHeight >= b.scrollHeight - 1;")
    assert scrolled, "the log box does not show its last line"
    shot = screenshot(app, shots, "page-help-logs")
    drawer = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=help-drawer]"))
    assert drawer[2] == shot.width and drawer[2] - drawer[0] == 672
    logs = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=help-log-box]"))
    assert shot.colours(logs) > 15, "the log box is blank"
    # The page beside the drawer is dimmed.
    beside = shot.mean((10, 200, max(drawer[0] - 10, 20), shot.height - 20))
    assert all(c < 0x15 for c in beside), f"no overlay beside the drawer: {beside}"


def test_05_help_config_tab_shows_the_profile_without_its_keys(world):
    app, _, shots = world
    click_tab(app, "Config")
    wait_until(lambda: (visible_panel(app) or {}).get("id") == "help-tabpanel-config", what="the Config tab")
    text = visible_panel(app)["text"]
    assert "VPN Configuration" in text and "File: eu-west-1-udp.ovpn" in text
    assert "[hidden: reveal to show]" in text
    assert "PRIVATE KEY" not in text and "remote 192.0.2.1" in text
    shot = screenshot(app, shots, "page-help-config")
    config = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=help-config-box]"))
    assert shot.count_near(FOREGROUND, config, tolerance=50) > 200, "the configuration is not drawn"
    # The map's popup stays below the drawer and its overlay: it takes no press and is dimmed.
    popup = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=connected-popup]")
    assert js(app, "const p = arguments[0], r = p.getBoundingClientRect();"
                   "return !p.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));", popup)
    word = box_of(popup.find_element(By.XPATH, ".//span[normalize-space()='Connected']"))
    assert shot.count_near(PRIMARY, word, tolerance=40) == 0, "the map's popup is drawn above the drawer"


def test_06_close_help(world):
    app, _, _ = world
    app.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=help-drawer]')"), what="closed")


def test_07_disconnect(world):
    app, _, _ = world
    click_text(app, "Disconnect")
    wait_until(lambda: page_state(app)["badge"] == "Disconnected", timeout=30, what="the disconnection")
    wait_until(lambda: tunnels() == [], timeout=15, what="the tunnel to go")


# --- the settings drawer ----------------------------------------------------------------------

SETTINGS = "//div[@role='dialog'][.//h2[normalize-space()='Settings']]"


def test_08_settings_show_the_real_helpers_version_and_send_feedback(world):
    app, service, shots = world
    app.driver.find_element(By.CSS_SELECTOR, "header button[aria-label='Settings']").click()
    wait_until(lambda: app.driver.find_elements(By.XPATH, SETTINGS), timeout=15, what="the settings drawer")
    wait_until(lambda: js(app, "return (document.querySelector('[data-testid=helper-badge]') || {}).textContent")
               == "Running", timeout=20, what="the helper's state")
    wait_until(lambda: app.driver.find_element(By.CSS_SELECTOR, "[data-testid=about-helper-version]").text == "0.10.0",
               timeout=20, what="the helper's version")
    assert app.driver.find_element(By.CSS_SELECTOR, "[data-testid=about-app-version]").text == "1.0.0"
    wait_until(lambda: "OpenVPN installed" in js(app, "return arguments[0].innerText",
                                                 app.driver.find_element(By.XPATH, SETTINGS)), timeout=20,
               what="the OpenVPN status")
    drawer = js(app, "return arguments[0].innerText", app.driver.find_element(By.XPATH, SETTINGS))
    assert "Logged in as" in drawer and USER["username"] in drawer

    click_text(app, "Dislike", SETTINGS)
    app.driver.find_element(By.ID, "feedback-feature").click()
    wait_until(lambda: app.driver.find_elements(By.XPATH, "//*[@role='option'][normalize-space()='Settings']"),
               timeout=10, what="the feature list")
    app.driver.find_element(By.XPATH, "//*[@role='option'][normalize-space()='Settings']").click()
    message = app.driver.find_element(By.ID, "feedback-message")
    message.send_keys("  The drawer works  ")
    click_text(app, "Submit Feedback", SETTINGS)
    wait_until(lambda: "Thanks for your feedback!" in js(
        app, "return Array.from(document.querySelectorAll('[data-toast-type]')).map(n => n.textContent).join('|')"),
        timeout=20, what="the feedback notice")
    sent = [r for r in service.requests() if r["path"] == "/api/v2/feedback"]
    assert len(sent) == 1 and sent[0]["method"] == "POST"
    assert json.loads(sent[0]["body"]) == {"dislike": "The drawer works", "type": "vantory", "feature": "Settings"}
    assert message.get_attribute("value") == ""
    assert app.driver.find_element(By.XPATH, f"{SETTINGS}//button[normalize-space()='Dislike']") \
        .get_attribute("aria-pressed") == "true"
    # Sending feedback scrolled the drawer down to it; back up to the About section, as a person would.
    js(app, "arguments[0].scrollIntoView({block: 'center'})",
       app.driver.find_element(By.CSS_SELECTOR, "[data-testid=helper-badge]"))
    shot = screenshot(app, shots, "settings")
    panel = box_of(app.driver.find_element(By.XPATH, SETTINGS))
    assert panel[2] == shot.width and panel[2] - panel[0] == 512
    badge = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=helper-badge]"))
    assert shot.count_near(PRIMARY, badge, tolerance=40) > 10, "the Running badge is not drawn"
    version = box_of(app.driver.find_element(By.CSS_SELECTOR, "[data-testid=about-helper-version]"))
    assert shot.count_near(FOREGROUND, version, tolerance=40) > 10, "the helper's version is not drawn"


def test_09_log_out_signs_out_for_real(world):
    app, service, shots = world
    click_text(app, "Log out", SETTINGS)
    wait_until(lambda: page_state(app)["dialog"], timeout=30, what="the sign-in dialog")
    # The drawer slides out and goes.
    wait_until(lambda: not app.driver.find_elements(By.XPATH, SETTINGS), timeout=10, what="the drawer to close")
    assert [r["method"] for r in service.requests() if r["path"] == "/logout"] == ["POST"]
    assert keystore_read() is None, "the session is still in the key store"
    with pytest.raises(CommandError) as refused:
        app.invoke("auth_get_self")
    assert str(refused.value) == NOT_SIGNED_IN
    shot = screenshot(app, shots, "signed-out-again")
    cx, cy = shot.width // 2, shot.height // 2
    assert shot.count_near(CARD, (cx - 150, cy - 100, cx + 150, cy + 100), tolerance=10) > 2000
    button = app.driver.find_element(By.XPATH, "//button[normalize-space()='Log in with browser']")
    assert shot.count_near(PRIMARY, box_of(button), tolerance=30) > 500
