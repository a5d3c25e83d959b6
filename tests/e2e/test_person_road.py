"""The whole product as a person uses it, in the real window, from sign-in to quit.

The real vantory-vpn (test build) runs as vantory-user on the machine road-harness lays out (the
real helper installed and running as root, a real OpenVPN server in the lab's namespace), against
the HTTPS fake service and the fake browser. Every step acts only through what a person sees:
clicks and typing on the page, and the tray's menu items (pressed through the shell's test
operation, as a click on the panel would). The bridge is used only to take screenshots and to
read the tray's labels (and to answer the save dialog, as the person would pick a file). The
steps share one application and run in order; each writes a
screenshot under VANTORY_PERSON_SHOTS (the build folder under ctest), and the main ones are
checked: not blank, the expected text drawn where the page puts it.
"""
import base64
import ipaddress
import json
import os
import secrets
import shutil
import sys
import tempfile
from pathlib import Path

import pytest
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "window"))
sys.path.insert(0, str(HERE))

from test_page import screenshot  # noqa: E402
from test_road import (KEYRING, TUNNEL_NET, FakeService, fire_and_forget, keystore_forget,  # noqa: E402
                       keystore_read, tunnel_addresses, tunnels, wait_for_tray)
from vantory_window import App, wait_until  # noqa: E402

MACHINE = {"vpnKey": "lab-eu", "label": "Lab EU", "region": "eu-west-1", "hasTCP": True}
# A second server in the same region whose profile names a host that no longer resolves: the
# troubleshooter's name check fails on it and offers a fix a person can apply without a password.
GONE = {"vpnKey": "lab-gone", "label": "Lab Gone", "region": "eu-west-1", "hasTCP": True}
GONE_HOST = "lab-gone.invalid"
USER = {"username": "person-user", "avatar": "", "local": {"vmRegion": "eu-west-1"}}
FEEDBACK = "The person road works end to end"
CONNECT_LIMIT_S = 90
# Planted in the profile's comment and inside its inline key: the saved bundle must hold neither.
PLANTED = f"vt-planted-{secrets.token_hex(8)}"
# Fixes that run without a password prompt, the first one found is applied.
NO_PASSWORD_FIXES = ("Flush DNS cache", "Re-download VPN config", "Retry connection", "Reinstall TAP adapter")
NAME_CHECK = "VT-NET-002"  # DNS Resolution: the profile's server name
HELPER_CHECK = "VT-ENV-001"  # Helper Service: running, answering and of the expected version

BACKGROUND = (0x15, 0x1C, 0x2B)
TEXT = (0xE6, 0xED, 0xF3)
GREEN = (0xA3, 0xEA, 0x2A)  # the badge's dot while connected (the primary colour)
RED = (0xFF, 0x5B, 0x67)


@pytest.fixture(scope="module")
def world():
    keystore_forget()
    profile = planted(Path(os.environ["VANTORY_LAB_PROFILE"]).read_text())
    service = FakeService()
    gone = "\n".join(f"remote {GONE_HOST} {line.split()[2]}" if line.startswith("remote ") else line
                      for line in profile.split("\n"))
    service.set_state({"user": USER, "machines": [MACHINE, GONE], "networks": [], "running": [],
                       "configs": {"lab-eu": inline_profile("lab-eu", profile),
                                   "lab-gone": inline_profile("lab-gone", gone)}})
    shots = Path(os.environ.get("VANTORY_PERSON_SHOTS") or tempfile.mkdtemp(prefix="vantory-person-shots-"))
    shots.mkdir(parents=True, exist_ok=True)
    app = App(record_exit=True, env={
        "VANTORY_TEST_BKM_BASE_URL": service.base,
        "VANTORY_TEST_CA_BUNDLE": str(service.ca),
        "VANTORY_TEST_KEYRING": KEYRING,
    })
    shutil.copy(os.environ["VANTORY_FAKE_XDG_OPEN"], app.stub_program("xdg-open", ""))
    app.start()
    yield app, service, shots
    app.close()
    service.stop()
    keystore_forget()
    if not os.environ.get("VANTORY_PERSON_SHOTS"):
        shutil.rmtree(shots, ignore_errors=True)


def inline_profile(key, text):
    encoded = base64.b64encode(text.encode()).decode()
    return {"status": "success", "data": {"filename": f"{key}.ovpn",
            "url": "data:application/x-openvpn-profile;base64," + encoded}}


def planted(profile):
    """The lab's profile with the marker in a comment and in the inline key, before its PEM armour
    (which OpenSSL skips, so the profile still connects)."""
    assert "<key>\n" in profile
    profile = profile.replace("client\n", f"client\n# auth-token: {PLANTED}\n", 1)
    return profile.replace("<key>\n", f"<key>\n{PLANTED}-key\n", 1)


# --- what a person sees and does ------------------------------------------------------------------

def js(app, script, *args):
    return app.driver.execute_script(script, *args)


def button(app, text, within="//body"):
    """The visible button whose text or accessible name is `text`."""
    path = (f"{within}//button[normalize-space()='{text}' or @aria-label='{text}']"
            f"|{within}//*[@role='tab' and normalize-space()='{text}']")
    found = [b for b in app.driver.find_elements(By.XPATH, path) if b.is_displayed()]
    assert found, f"no visible button {text!r}"
    return found[0]


def click(app, text, within="//body"):
    wait_until(lambda: _enabled(app, text, within), timeout=30, what=f"the button {text!r}")
    button(app, text, within).click()


def _enabled(app, text, within):
    try:
        b = button(app, text, within)
    except AssertionError:
        return False
    return b.is_enabled() and b.get_attribute("aria-disabled") != "true"


def badge(app):
    return js(app, "return (document.querySelector('header [data-colour]') || {}).textContent || null;")


def visible_text(app, text, timeout=30):
    wait_until(lambda: js(app, "return document.body.innerText.includes(arguments[0]);", text),
               timeout=timeout, what=f"the text {text!r}")


def box_of(app, element):
    r = element.rect
    return (int(r["x"]), int(r["y"]), int(r["x"] + r["width"]), int(r["y"] + r["height"]))


def assert_drawn(shot, box, what, colour=TEXT, least=30):
    assert shot.count_near(colour, box, tolerance=40) >= least, f"{what} is not drawn in {box}"


def drawer(app, testid):
    return f"//*[@data-testid='{testid}']"


def open_help(app):
    """The help drawer opened from the header and come to rest (its slide-in can carry a click
    aimed inside it off its target)."""
    click(app, "Help and Troubleshooting")
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=help-drawer]');"), timeout=20,
               what="the help drawer")
    app.wait_settled("[data-testid=help-drawer]")


def open_settings(app):
    click(app, "Settings", "//header")
    wait_until(lambda: js(app, "return [...document.querySelectorAll('[role=dialog] h2')]"
                               ".some(h => h.textContent.trim() === 'Settings');"), timeout=20,
               what="the settings drawer")
    app.wait_settled("[role=dialog]")
    # The OpenVPN section and the version line come with their own answers and push what lies
    # below them down as they do: a click waits until the drawer has filled.
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=openvpn-status]')"
                               " && (document.querySelector('[data-testid=about-app-version]') || {}).textContent"
                               " === '1.0.0';"), timeout=30, what="the OpenVPN status and the version")


def requests_to(service, path):
    return [r for r in service.requests() if r["path"] == path]


# --- the road ---------------------------------------------------------------------------------------

def test_01_sign_in_through_the_dialogs_button(world):
    app, service, shots = world
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=sign-in-dialog]');"), timeout=30,
               what="the sign-in dialog")
    shot = screenshot(app, shots, "01-signed-out")
    assert shot.colours() > 40, "the signed-out page is blank"
    title = app.driver.find_element(By.XPATH, "//h2[normalize-space()='Sign in to Vantory VPN']")
    assert_drawn(shot, box_of(app, title), "the dialog's title")
    click(app, "Log in with browser")
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=sign-in-dialog]');"), timeout=60,
               what="the sign-in to finish")
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=loading-overlay]');"), timeout=60,
               what="the environment check to finish")
    assert requests_to(service, "/api/v2/vantory-vpn/session/exchange")
    assert keystore_read() is not None
    assert badge(app) == "Disconnected"


def server_row(app, key="lab-eu"):
    return app.driver.find_element(By.CSS_SELECTOR, f"[data-testid=server-row][data-key='{key}']")


def map_state(app):
    return js(app, "const m = document.querySelector('[data-testid=server-map]');"
                   " return {ready: !!(m && m.dataset.mapReady),"
                   " markers: [...document.querySelectorAll('[data-testid=map-marker] img')]"
                   "   .map(i => ({region: i.dataset.region, alt: i.alt}))};")


def wait_for_map(app):
    """The map marks itself ready once its renderer has loaded; a window without WebGL never gets
    there, and the road fails rather than pass without the map."""
    try:
        wait_until(lambda: map_state(app)["ready"], timeout=60, what="the map")
    except TimeoutError:
        webgl = js(app, "const c = document.createElement('canvas');"
                        " return !!(c.getContext('webgl2') || c.getContext('webgl'));")
        pytest.fail(f"the map never became ready (WebGL in this window: {webgl})")


def test_02_the_server_is_on_the_list_and_its_marker_on_the_map(world):
    app, _, shots = world
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=server-row][data-key=lab-eu]');"),
               timeout=60, what="the server list")
    row = server_row(app)
    assert row.find_element(By.CSS_SELECTOR, "[data-testid=server-name]").get_attribute("textContent") == "Lab EU"
    visible_text(app, "Recommended for best connection:")
    wait_for_map(app)
    wait_until(lambda: [m["region"] for m in map_state(app)["markers"]] == ["eu-west-1"], timeout=20,
               what="the server's marker on the map")
    print(f"map in the real window: {json.dumps(map_state(app))}")
    shot = screenshot(app, shots, "02-servers")
    assert shot.colours() > 20, "the signed-in page is blank"
    assert_drawn(shot, box_of(app, row), "the server's row")


def protocol_pressed(app):
    return js(app, "return [...document.querySelectorAll('[data-testid=protocol-selector] button[aria-pressed=true]')]"
                   ".map(b => b.textContent.trim().toLowerCase());")


def test_03_pick_the_server_switch_to_tcp_and_back(world):
    app, service, shots = world
    row = server_row(app)
    row.find_element(By.CSS_SELECTOR, "button[aria-pressed]").click()
    wait_until(lambda: server_row(app).get_attribute("data-selected") == "true", timeout=20, what="the pick")
    wait_until(lambda: protocol_pressed(app) == ["udp"], timeout=30, what="the protocol selector on UDP")
    click(app, "tcp", "//*[@data-testid='protocol-selector']")
    wait_until(lambda: protocol_pressed(app) == ["tcp"], timeout=20, what="TCP chosen")
    # The tray follows the page, and the profile is asked for again with TCP.
    wait_for_tray(app, lambda i: i["tray_menu_protocol_tcp"]["label"] == "\u25CF Protocol: TCP", "TCP in the tray")
    wait_until(lambda: any("protocol=tcp" in (r.get("query") or r.get("target") or "")
                           for r in service.requests()), timeout=20, what="the TCP profile request")
    shot = screenshot(app, shots, "03-tcp")
    selector = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=protocol-selector]")
    assert_drawn(shot, box_of(app, selector), "the protocol selector")
    click(app, "udp", "//*[@data-testid='protocol-selector']")
    wait_until(lambda: protocol_pressed(app) == ["udp"], timeout=20, what="UDP chosen again")
    wait_for_tray(app, lambda i: i["tray_menu_protocol_udp"]["label"] == "\u25CF Protocol: UDP", "UDP in the tray")
    wait_until(lambda: _enabled(app, "Connect", "//*[@data-testid='server-panel']"), timeout=30,
               what="Connect to be ready")


def test_04_connect_shows_connected_and_the_tunnel_address(world):
    app, _, shots = world
    assert tunnels() == []
    click(app, "Connect", "//*[@data-testid='server-panel']")
    wait_until(lambda: badge(app) == "Connected", timeout=CONNECT_LIMIT_S, interval=0.5, what="Connected")
    wait_until(lambda: len(tunnel_addresses()) == 1, timeout=10, what="the tunnel")
    address = tunnel_addresses()[0]
    assert ipaddress.ip_address(address) in TUNNEL_NET
    button(app, "Disconnect", "//*[@data-testid='server-panel']")
    wait_for_map(app)
    wait_until(lambda: js(app, "return (document.querySelector('[data-testid=popup-ip]') || {}).textContent;")
               == address, timeout=20, what="the popup with the tunnel address")
    shot = screenshot(app, shots, "04-connected")
    header_badge = app.driver.find_element(By.CSS_SELECTOR, "header [data-colour]")
    assert header_badge.get_attribute("data-colour") == "green"
    assert_drawn(shot, box_of(app, header_badge), "the green badge", colour=GREEN, least=15)
    popup = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=connected-popup]")
    assert_drawn(shot, box_of(app, popup), "the connected popup")


def log_lines(app):
    return js(app, "return [...document.querySelectorAll('[data-testid=help-log-line]')].map(l => l.textContent);")


def test_05_help_shows_live_log_lines(world):
    app, _, shots = world
    open_help(app)
    visible_text(app, "Help & Troubleshooting")
    click(app, "Logs", drawer(app, "help-drawer"))
    wait_until(lambda: any("Initialization Sequence Completed" in line for line in log_lines(app)), timeout=30,
               what="the tunnel's log lines")
    # The connected popup is still there, below the open drawer.
    top = js(app, "const p = document.querySelector('[data-testid=connected-popup]');"
                  " if (!p) return 'none'; const r = p.getBoundingClientRect();"
                  " const t = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                  " return p.contains(t) ? 'popup' : 'other';")
    assert top == "other", f"the connected popup is {'drawn over the help drawer' if top == 'popup' else 'gone'}"
    shot = screenshot(app, shots, "05-help-logs")
    box = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=help-log-box]")
    assert shot.colours(box_of(app, box)) > 20, "the log lines are not drawn"


def test_06_troubleshooter_with_the_tunnel_up(world):
    app, _, shots = world
    click(app, "Troubleshoot", drawer(app, "help-drawer"))
    click(app, "Run Check", drawer(app, "help-drawer"))
    wait_until(lambda: _enabled(app, "Run Again", drawer(app, "help-drawer")), timeout=120, interval=0.5,
               what="the diagnostics to finish")
    findings = js(app, "return [...document.querySelectorAll('[data-testid^=finding-][data-status]')]"
                       ".map(f => [f.dataset.testid.slice(8), f.dataset.status]);")
    print(f"findings with the tunnel up: {findings}")
    assert findings, "the report shows no findings"
    body = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=troubleshooter-body]")
    shot = screenshot(app, shots, "06-troubleshooter")
    assert_drawn(shot, box_of(app, body), "the report", least=60)
    # The helper runs and is current: whatever the sandbox lacks, the helper is not the fault.
    assert (HELPER_CHECK, "passed") in [tuple(f) for f in findings], findings
    button(app, "Close", drawer(app, "help-drawer")).click()
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=help-drawer]');"), timeout=20,
               what="the help drawer to close")


def test_07_settings_shows_the_helpers_version_and_sends_feedback(world):
    app, service, shots = world
    open_settings(app)
    wait_until(lambda: js(app, "return (document.querySelector('[data-testid=about-helper-version]') || {})"
                               ".textContent;") == "0.10.0", timeout=30, what="the helper's version")
    visible_text(app, "person-user")
    like = button(app, "Like")
    like.click()
    wait_until(lambda: button(app, "Like").get_attribute("aria-pressed") == "true", timeout=10, what="Like chosen")
    message = app.driver.find_element(By.ID, "feedback-message")
    message.click()
    message.send_keys(FEEDBACK)
    wait_until(lambda: message.get_attribute("value") == FEEDBACK, timeout=10, what="the typed message")
    click(app, "Submit Feedback")
    visible_text(app, "Thanks for your feedback!")
    sent = requests_to(service, "/api/v2/feedback")
    assert len(sent) == 1, sent
    body = json.loads(sent[0]["body"])
    assert FEEDBACK in json.dumps(body), body
    shot = screenshot(app, shots, "07-settings")
    version = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=about-helper-version]")
    assert shot.colours() > 20
    assert_drawn(shot, box_of(app, version), "the helper's version", least=10)
    button(app, "Close", "//*[@role='dialog']").click()
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=about-helper-version]');"),
               timeout=20, what="the settings drawer to close")


def test_08_disconnect_from_the_tray(world):
    app, _, shots = world
    wait_for_tray(app, lambda i: i["tray_menu_toggle"]["label"] == "Disconnect", "Disconnect")
    assert app.invoke("test:tray_activate", {"id": "tray_menu_toggle"}) is None
    wait_until(lambda: tunnels() == [], timeout=20, what="the tunnel to go")
    wait_until(lambda: badge(app) == "Disconnected", timeout=20, what="Disconnected on the page")
    wait_until(lambda: _enabled(app, "Connect", "//*[@data-testid='server-panel']"), timeout=20,
               what="Connect again")
    shot = screenshot(app, shots, "08-disconnected")
    header_badge = app.driver.find_element(By.CSS_SELECTOR, "header [data-colour]")
    assert_drawn(shot, box_of(app, header_badge), "the red badge", colour=RED, least=15)


def report_findings(app):
    return js(app, "return [...document.querySelectorAll('[data-testid^=finding-][data-status]')]"
                   ".map(f => [f.dataset.testid.slice(8), f.dataset.status]);")


def hypotheses(app):
    return js(app, "return [...document.querySelectorAll('[data-testid=hypothesis-card]')]"
                   ".map(h => h.querySelector('p').textContent);")


def toasts(app):
    return js(app, "return [...document.querySelectorAll('[data-toast-type]')]"
                   ".map(t => [t.dataset.toastType, t.querySelector('p').textContent]);")


def wait_for_report(app):
    wait_until(lambda: _enabled(app, "Run Again", drawer(app, "help-drawer")), timeout=120, interval=0.5,
               what="the diagnostics to finish")


def harness(request):
    """Asks road-harness (root) to do what vantory-user may not; its answer."""
    control = Path(os.environ["VANTORY_E2E_CONTROL"])
    done = control / f"{request}.done"
    done.unlink(missing_ok=True)
    (control / f"{request}.request").write_text("")
    # The harness's answer appears whole (written aside, then renamed).
    wait_until(done.exists, timeout=30, what="the harness")
    answer = done.read_text()
    done.unlink()
    return answer


def test_09_troubleshooter_with_the_server_stopped(world):
    app, _, shots = world
    assert harness("lab-server-stop") == "ok"
    open_help(app)
    click(app, "Troubleshoot", drawer(app, "help-drawer"))
    click(app, "Run Check", drawer(app, "help-drawer"))
    wait_for_report(app)
    findings = report_findings(app)
    ranked = hypotheses(app)
    print(f"findings with the server stopped: {findings}")
    print(f"hypotheses with the server stopped: {ranked}")
    assert any(status == "failed" for _, status in findings), findings
    # Real failures are ranked: the report leads with a hypothesis and says so in its verdict.
    assert ranked, "the report ranks no hypothesis"
    verdict = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=report-verdict]")
    assert "Leading diagnosis:" in verdict.text, verdict.text
    shot = screenshot(app, shots, "09-troubleshooter-server-stopped")
    assert_drawn(shot, box_of(app, verdict), "the verdict", least=30)


def fix_buttons(app):
    """(label, button) of every visible one-click fix that asks for no password."""
    found = app.driver.find_elements(
        By.XPATH, "//*[@data-testid='troubleshooter-body']//button[normalize-space()='Fix this']")
    return [(b.find_element(By.XPATH, "./parent::div//p[1]").text, b) for b in found if b.is_displayed()]


def test_10_apply_one_fix_that_needs_no_password(world):
    app, _, shots = world
    # The person picks the other server, whose name no longer resolves, and asks again.
    button(app, "Close", drawer(app, "help-drawer")).click()
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=help-drawer]');"), timeout=20,
               what="the help drawer to close")
    server_row(app, "lab-gone").find_element(By.CSS_SELECTOR, "button[aria-pressed]").click()
    wait_until(lambda: server_row(app, "lab-gone").get_attribute("data-selected") == "true", timeout=20,
               what="the pick of the other server")
    # The attempt is what the troubleshooter looks at; it ends by itself when the watcher gives up.
    click(app, "Connect", "//*[@data-testid='server-panel']")
    wait_until(lambda: not _enabled(app, "Connect", "//*[@data-testid='server-panel']"), timeout=20,
               what="the attempt to start")
    wait_until(lambda: _enabled(app, "Connect", "//*[@data-testid='server-panel']"), timeout=CONNECT_LIMIT_S * 2,
               interval=1.0, what="the attempt on the server whose name is gone to fail")
    assert tunnels() == []
    open_help(app)
    click(app, "Troubleshoot", drawer(app, "help-drawer"))
    click(app, "Run Check", drawer(app, "help-drawer"))
    wait_for_report(app)
    findings = report_findings(app)
    print(f"findings on the server whose name is gone: {findings}")
    assert [NAME_CHECK, "failed"] in findings, findings
    # The fixes of warnings are folded away; a person opens them (skipped checks have none).
    for header in app.driver.find_elements(
            By.XPATH, "//*[@data-testid='troubleshooter-body']//*[starts-with(@data-testid,'finding-')"
                      " and @data-status!='skipped']/button[@aria-expanded='false']"):
        if header.is_displayed():
            header.click()
    fixes = fix_buttons(app)
    print(f"fixes offered: {[label for label, _ in fixes]}")
    chosen = [(label, row) for label, row in fixes if label in NO_PASSWORD_FIXES]
    assert chosen, f"no fix without a password is offered (offered: {[label for label, _ in fixes]})"
    label, fix = chosen[0]
    before = toasts(app)
    findings_heading = app.driver.find_element(By.XPATH, "//h4[normalize-space()='Detailed findings']")
    fix.click()
    wait_until(lambda: [t for t in toasts(app) if t not in before], timeout=60, what="the fix's notice")
    notice = [t for t in toasts(app) if t not in before][0]
    print(f"the fix {label!r} answered: {notice}")
    # The notice is the fix's own outcome, not the bridge's failure.
    assert notice[1] and notice[1] != "Remediation failed", notice
    assert notice[0] in ("success", "error"), notice
    if label == "Re-download VPN config":
        assert notice == ["success", "Please select a server and connect again to download a fresh config."], notice
    if label == "Flush DNS cache":
        assert notice in (["success", "DNS cache flushed successfully."],
                          ["success", "DNS cache flush attempted. Linux may not cache DNS by default."]), notice
    if notice[0] == "success":
        visible_text(app, "Fix applied. Running diagnostics again...")
        wait_until(lambda: stale(findings_heading), timeout=30, what="the run after the fix")
    wait_for_report(app)
    attempts = app.driver.find_element(By.CSS_SELECTOR, "[data-testid=remediation-attempts]")
    assert label in attempts.text, attempts.text
    world_fix[:] = [label, notice[0] == "success"]
    screenshot(app, shots, "10-fix-applied")


world_fix = []


def stale(element):
    try:
        element.is_displayed()
        return False
    except StaleElementReferenceException:
        return True


def test_11_save_the_bundle_without_the_planted_secrets(world):
    app, _, shots = world
    folder = Path(tempfile.mkdtemp(prefix="vantory-person-bundle-"))
    try:
        chosen = folder / "vantory-vpn-support.json"
        # The person picks this file in the save dialog.
        app.invoke("test:queue_dialog_answer", {"path": str(chosen)})
        click(app, "Save Bundle", drawer(app, "help-drawer"))
        wait_until(lambda: any(t == ["success", "Diagnostic bundle saved"] for t in toasts(app)), timeout=60,
                   what="the bundle saved notice")
        text = chosen.read_text()
        bundle = json.loads(text)
        # The profile, the fix and the report are in it, so their absence below means something.
        summary = bundle["config_summary"]
        assert any(line.startswith("remote ") for line in summary), summary
        assert any("inline key" in line for line in summary), summary
        assert any(line.startswith("# auth-token") for line in summary), summary
        assert bundle["hypotheses"], bundle["hypotheses"]
        assert [a["label"] for a in bundle["remediation_attempts"]] == world_fix[:1], bundle["remediation_attempts"]
        assert PLANTED not in text
        profile = Path(os.environ["VANTORY_LAB_PROFILE"]).read_text()
        key = profile[profile.index("<key>\n") + 6:profile.index("</key>")].splitlines()
        body = [line for line in key if line and not line.startswith("-----")]
        assert body and not any(line in text for line in body), "the client key is in the bundle"
        screenshot(app, shots, "11-bundle-saved")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    button(app, "Close", drawer(app, "help-drawer")).click()
    wait_until(lambda: not js(app, "return !!document.querySelector('[data-testid=help-drawer]');"), timeout=20,
               what="the help drawer to close")


def test_12_sign_out(world):
    app, service, shots = world
    open_settings(app)
    click(app, "Log out")
    wait_until(lambda: js(app, "return !!document.querySelector('[data-testid=sign-in-dialog]');"), timeout=30,
               what="the sign-in dialog after signing out")
    assert keystore_read() is None
    assert requests_to(service, "/logout")
    shot = screenshot(app, shots, "12-signed-out-again")
    title = app.driver.find_element(By.XPATH, "//h2[normalize-space()='Sign in to Vantory VPN']")
    assert_drawn(shot, box_of(app, title), "the dialog's title")


def test_13_quit_from_the_tray(world):
    app, _, _ = world
    pid = app.pid
    fire_and_forget(app, "test:tray_activate", {"id": "tray_menu_quit"})
    assert app.exit_status(timeout=15) == 0
    wait_until(lambda: not os.path.exists(f"/proc/{pid}/stat") or _zombie(pid), timeout=10, what="the app to end")


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] == "Z"
    except FileNotFoundError:
        return True
