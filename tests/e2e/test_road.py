"""The road of one request, end to end, on a machine laid out by road-harness.

The real vantory-vpn (test build) runs as vantory-user under Xvfb and dbus-run-session and is
driven through its real bridge, as the page drives it; the real vantory-helper runs as root
beside it; the fake platform service hands out the lab's client profile, inline and from its
storage over HTTPS; a real OpenVPN server answers in the lab's namespace. The steps below run
in order and share one world: each asserts one stretch of the road.

Environment (from ctest and the harnesses): VANTORY_APP, VANTORY_FAKE_SERVICE,
VANTORY_FAKE_XDG_OPEN, VANTORY_E2E_HELPER, VANTORY_E2E_CONTROL and the lab's VANTORY_LAB_*.
"""
import base64
import datetime
import ipaddress
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest
from selenium.common.exceptions import WebDriverException

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "window"))

from fake_service import FakeService  # noqa: E402
from vantory_window import App, CommandError, wait_until  # noqa: E402

KEY_DESCRIPTION = "vantory-vpn:session_cookies"
# The session keyring that road-harness gives this run (`keyctl session`): a restarted
# application finds the sign-in there as it would in the user keyring, and parallel runs of the
# suite on one machine never share it.
KEYRING = "@s"
NOT_SIGNED_IN = "You are not authenticated. Please login to continue."
TUNNEL_NET = ipaddress.ip_network("10.8.0.0/24")
DISCONNECT_LINE = "Received command: Disconnect"
POLL_S = 2.0  # the page's status poll
CONNECT_LIMIT_S = 90


# --- the world around the application ---------------------------------------------------------

def keystore_read():
    """The session entry in the run's keyring, or None. The value is never printed."""
    found = subprocess.run(["keyctl", "search", KEYRING, "user", KEY_DESCRIPTION], capture_output=True, timeout=10)
    if found.returncode != 0:
        return None
    serial = found.stdout.decode().strip()
    data = subprocess.run(["keyctl", "pipe", serial], capture_output=True, timeout=10)
    return data.stdout if data.returncode == 0 else None


def keystore_forget():
    found = subprocess.run(["keyctl", "search", KEYRING, "user", KEY_DESCRIPTION], capture_output=True, timeout=10)
    if found.returncode == 0:
        subprocess.run(["keyctl", "unlink", found.stdout.decode().strip(), KEYRING], capture_output=True, timeout=10)


def tunnels():
    """The tun devices of this network namespace (the lab's client side)."""
    return sorted(name for name in os.listdir("/sys/class/net") if name.startswith("tun"))


def tunnel_addresses():
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, timeout=10).stdout
    return [line.split()[3].split("/")[0] for line in out.splitlines() if line.split()[1].startswith("tun")]


def helper_cli(*words):
    """The installed helper's command-line client (one request to the daemon)."""
    return subprocess.run([os.environ["VANTORY_E2E_HELPER"], *words], capture_output=True, text=True, timeout=20)


def helper_log():
    control = Path(os.environ["VANTORY_E2E_CONTROL"])
    done = control / "helper-log.done"
    done.unlink(missing_ok=True)
    (control / "helper-log.request").write_text("")
    wait_until(done.exists, timeout=20, what="the harness")
    done.unlink()
    return (control / "helper.log").read_text(errors="replace")


def tray_items(app):
    menu = app.invoke("test:tray")
    assert menu is not None, "the application has no tray"
    return {item["id"]: item for item in menu["items"] if item["id"]}


def wait_for_tray(app, predicate, what, timeout=8.0):
    """The tray's loop compares every 2 s; give it a few passes."""
    last = {}

    def check():
        nonlocal last
        last = tray_items(app)
        return predicate(last)
    try:
        wait_until(check, timeout=timeout, interval=0.25, what=what)
    except TimeoutError:
        pytest.fail(f"tray never showed {what}: {json.dumps(last, ensure_ascii=False)}")
    return last


def poll_status(app, state, limit_s=CONNECT_LIMIT_S):
    """get_vpn_status every 2 s, as the page polls, until it reports `state`; the states seen."""
    seen = []
    end = time.monotonic() + limit_s
    while True:
        status = app.invoke("get_vpn_status")
        if not seen or seen[-1] != status["state"]:
            seen.append(status["state"])
        if status["state"] == state:
            return status, seen
        assert status["state"] != "error", f"the connection failed: {status}"
        if time.monotonic() > end:
            pytest.fail(f"status never reached {state} within {limit_s} s; states seen {seen}, last {status}")
        time.sleep(POLL_S)


def fire_and_forget(app, name, args):
    """Invokes a command without waiting for its answer (the process may end before it). A command
    that ends the program can end it before the driver has the script's own result: the driver then
    reports an error, which the caller's check that the program ended judges instead."""
    try:
        app.driver.execute_script("window.__VANTORY__.invoke(arguments[0], arguments[1]).catch(() => {}); return true;",
                                  name, args)
    except WebDriverException:
        pass


# --- the shared world ---------------------------------------------------------------------------

MACHINE = {"vpnKey": "lab-eu", "label": "Lab EU", "region": "eu-west-1", "hasTCP": True}
NETWORK = {"vpnKey": "lab-net", "label": "Lab Network", "region": "us-east-1", "status": "active",
           "roomCode": "lab-room", "roomTitle": "Lab Room"}
USER = {"username": "road-user", "avatar": "", "local": {"vmRegion": "eu-west-1"}}


class World:
    pass


@pytest.fixture(scope="module")
def world():
    w = World()
    w.profile = Path(os.environ["VANTORY_LAB_PROFILE"]).read_text()
    keystore_forget()
    w.service = FakeService(lifetime_s=1200)
    encoded = base64.b64encode(w.profile.encode()).decode()
    w.service.set_state({
        "user": USER,
        "machines": [MACHINE],
        "networks": [NETWORK],
        "running": [],
        "configs": {
            # Inline: a data address with the profile in base64.
            "lab-eu": {"status": "success", "data": {"filename": "lab-eu-udp.ovpn",
                       "url": "data:application/x-openvpn-profile;base64," + encoded}},
            # Storage: an HTTPS address of the file, fetched without the service's cookies.
            "lab-net": {"status": "success", "data": {"url": "{base}/storage/lab-net-udp.ovpn"}},
        },
        "storage": {"/storage/lab-net-udp.ovpn": w.profile},
    })
    w.browser_log = Path(tempfile.mkdtemp(prefix="vantory-road-browser-")) / "xdg-open.log"
    w.app = App(record_exit=True, env={
        "VANTORY_LOG": "debug",
        "VANTORY_TEST_BKM_BASE_URL": w.service.base,
        "VANTORY_TEST_CA_BUNDLE": str(w.service.ca),
        "FAKE_XDG_OPEN_LOG": str(w.browser_log),
        "VANTORY_TEST_KEYRING": KEYRING,
    })
    shutil.copy(os.environ["VANTORY_FAKE_XDG_OPEN"], w.app.stub_program("xdg-open", ""))
    # Nothing on this road may ask for a password: sudo is recorded where the application takes
    # it from (its fixed path, under the test build's system root), and on PATH too.
    w.sudo_calls = w.app.recorder("sudo")
    system_root = Path(w.app.home) / "system-root"
    (system_root / "usr/bin").mkdir(parents=True)
    w.system_sudo_calls = str(Path(w.app.home) / "system-sudo.calls")
    fixed_sudo = system_root / "usr/bin/sudo"
    fixed_sudo.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{w.system_sudo_calls}"\n')
    fixed_sudo.chmod(0o755)
    w.app.extra_env["VANTORY_TEST_SYSTEM_ROOT"] = str(system_root)
    w.app.start()
    yield w
    w.app.close()
    w.service.stop()
    keystore_forget()
    shutil.rmtree(w.browser_log.parent, ignore_errors=True)


def selection_for(name, label, config, has_tcp):
    return {"vpn_key": name, "server_type": "machines" if name == "lab-eu" else "networks", "display_label": label,
            "config": {"name": label, "config_path": config["config_path"]}, "has_tcp": has_tcp}


# --- the road -------------------------------------------------------------------------------------

def test_01_page_mirrors_its_protocol_to_the_tray(world):
    assert world.app.invoke("tray_set_protocol", {"protocol": "udp"}) is None
    items = wait_for_tray(world.app, lambda i: i["tray_menu_protocol_udp"]["label"] == "\u25CF Protocol: UDP",
                          "UDP in effect")
    assert items["tray_menu_protocol_tcp"]["label"] == "\u25CB Protocol: TCP"
    assert items["tray_menu_selected"]["label"] == "Selected: none"


def test_02_nobody_is_signed_in(world):
    with pytest.raises(CommandError) as refused:
        world.app.invoke("auth_get_self")
    assert str(refused.value) == NOT_SIGNED_IN
    assert keystore_read() is None


def test_03_browser_sign_in_lands_the_session_in_the_key_store(world):
    world.app.listen("auth-login-url")
    assert world.app.invoke("auth_login_browser") is None
    urls = world.app.wait_for_event("auth-login-url")
    assert urls[0].startswith(world.service.base + "/vantory?vantoryRedirectTo="), urls
    calls = world.browser_log.read_text().splitlines()
    assert calls == [urls[0]], "the browser opens the sign-in address once"
    paths = [r["path"] for r in world.service.requests()]
    assert "/api/v2/vantory-vpn/session/exchange" in paths
    stored = keystore_read()
    assert stored is not None, "the session is not in the user keyring"
    assert b"connect.sid" in stored
    assert world.app.invoke("auth_get_self")["username"] == USER["username"]


def test_04_account_servers_and_running_machines(world):
    assert world.app.invoke("get_user_self")["username"] == USER["username"]
    servers = world.app.invoke("get_vpn_servers")
    assert [s["vpn_key"] for s in servers["machines"]] == ["lab-eu"]
    assert [s["vpn_key"] for s in servers["networks"]] == ["lab-net"]
    assert servers["machines"][0]["label"] == "Lab EU"
    assert world.app.invoke("get_running_instances") == []


def test_05_environment_check_finds_the_helper_current(world):
    world.app.listen("loading-event")
    result = world.app.invoke("check_environment")
    assert result == {"openvpn_status": "installed", "helper_status": "running", "helper_version": "0.10.0",
                      "message": "Environment ready"}
    lines = world.app.wait_for_event("loading-event", count=5)
    assert lines == ["Checking environment", "Found system-installed OpenVPN", "Checking helper installation status",
                     "Vantory helper is running, checking version", "Helper is up to date"]
    assert not os.path.exists(world.sudo_calls), "the check ran sudo for a current helper"
    assert not os.path.exists(world.system_sudo_calls), "the check ran sudo for a current helper"


def test_06_configuration_download_writes_the_profile(world):
    inline = world.app.invoke("get_vpn_config", {"serverName": "lab-eu", "serverType": "machines", "protocol": "udp"})
    stored = world.app.invoke("get_vpn_config", {"serverName": "lab-net", "serverType": "networks"})
    for result, name in ((inline, "lab-eu-udp.ovpn"), (stored, "lab-net-udp.ovpn")):
        path = Path(result["config_path"])
        assert result["filename"] == name and path.name == name
        assert result["config_content"] == world.profile
        assert path.read_text() == world.profile
        info = path.stat()
        assert info.st_uid == os.getuid() and info.st_mode & 0o022 == 0, oct(info.st_mode)
    download = [r for r in world.service.requests() if r["path"] == "/storage/lab-net-udp.ovpn"]
    assert len(download) == 1 and "cookie" not in download[0]["headers"]
    world.inline, world.stored = inline, stored


def test_07_selection_reaches_the_tray(world):
    selection = selection_for("lab-eu", "Lab EU", world.inline, True)
    assert world.app.invoke("tray_set_selection", {"selection": selection}) is None
    items = wait_for_tray(world.app, lambda i: i["tray_menu_selected"]["label"] == "Selected: Lab EU",
                          "the selected server")
    assert items["tray_menu_toggle"]["label"] == "Connect" and items["tray_menu_toggle"]["enabled"]
    assert items["tray_menu_protocol_udp"]["enabled"] and items["tray_menu_protocol_tcp"]["enabled"]


def test_08_connect_reaches_connected_with_the_tunnel_address(world):
    assert tunnels() == []
    world.app.listen("vpn-logs")
    config = {"name": "Lab EU", "config_path": world.inline["config_path"]}
    assert world.app.invoke("connect_vpn", {"config": config}) is None
    status, seen = poll_status(world.app, "connected")
    assert seen[0] in ("connecting", "connected")
    assert status["vpn_server_name"] == "Lab EU"
    assert status["config_filename"] == "lab-eu-udp.ovpn"
    assert status["connected_since"] and status["last_error"] is None
    assert ipaddress.ip_address(status["ip_address"]) in TUNNEL_NET
    assert status["ip_address"] in tunnel_addresses()
    assert len(tunnels()) == 1


def test_09_log_lines_arrive_with_new_ids_only(world):
    def entries():
        return [entry for batch in world.app.events("vpn-logs") for entry in batch]
    wait_until(lambda: any("Initialization Sequence Completed" in e["message"] for e in entries()), timeout=15,
               what="the tunnel's log lines")
    ids = [e["id"] for e in entries()]
    assert ids == sorted(set(ids)), f"repeated or out-of-order ids: {ids}"
    time.sleep(6)  # one more pass of the streamer: nothing already sent comes again
    later = [e["id"] for e in entries()]
    assert later[:len(ids)] == ids and later == sorted(set(later)), later


def test_10_tray_shows_the_connection(world):
    items = wait_for_tray(world.app, lambda i: i["tray_menu_toggle"]["label"] == "Disconnect", "Disconnect")
    assert items["tray_menu_selected"]["label"] == "Selected: Lab EU"
    assert items["tray_menu_toggle"]["enabled"]
    assert not items["tray_menu_protocol_udp"]["enabled"] and not items["tray_menu_protocol_tcp"]["enabled"]


def test_11_validation_says_connected(world):
    result = world.app.invoke("validate_vpn_connection")
    assert result["is_connected"] is True, result


def test_12_disconnect_removes_the_tunnel(world):
    assert world.app.invoke("disconnect_vpn") is None
    status = world.app.invoke("get_vpn_status")
    assert status == {"state": "disconnected", "vpn_server_name": None, "config_filename": None,
                      "connected_since": None, "bytes_sent": 0, "bytes_received": 0, "ip_address": None,
                      "last_error": None}
    wait_until(lambda: tunnels() == [], timeout=10, what="the tunnel to go")
    items = wait_for_tray(world.app, lambda i: i["tray_menu_toggle"]["label"] == "Connect", "Connect again")
    assert items["tray_menu_protocol_udp"]["enabled"]


def test_13_restarted_application_is_still_signed_in(world):
    world.app.restart()
    assert world.app.invoke("auth_get_self")["username"] == USER["username"]
    assert keystore_read() is not None


def connect_with_storage_profile(app, world):
    stored = app.invoke("get_vpn_config", {"serverName": "lab-net", "serverType": "networks", "protocol": "udp"})
    assert app.invoke("tray_set_selection", {"selection": selection_for("lab-net", "Lab Network", stored, False)}) is None
    assert app.invoke("connect_vpn", {"config": {"name": "Lab Network", "config_path": stored["config_path"]}}) is None
    status, _ = poll_status(app, "connected")
    assert ipaddress.ip_address(status["ip_address"]) in TUNNEL_NET
    wait_until(lambda: len(tunnels()) == 1, timeout=5, what="the tunnel")


def test_14_tray_quit_disconnects_and_exits_0(world):
    app = world.app
    connect_with_storage_profile(app, world)
    wait_for_tray(app, lambda i: i["tray_menu_toggle"]["label"] == "Disconnect", "Disconnect")
    pid = app.pid
    disconnects = helper_log().count(DISCONNECT_LINE)
    fire_and_forget(app, "test:tray_activate", {"id": "tray_menu_quit"})
    assert app.exit_status(timeout=15) == 0
    assert not _alive(pid)
    # Only the Disconnect that Quit sent takes the tunnel down this soon (the watchdog needs 60 s).
    wait_until(lambda: tunnels() == [], timeout=10, what="the tunnel to go after Quit")
    assert helper_log().count(DISCONNECT_LINE) == disconnects + 1
    assert helper_cli("ping").returncode == 0, "the helper keeps running"


def helper_stamps(log, needle):
    """The helper's own stamps (its log's first field) of the lines that contain needle."""
    stamps = []
    for line in log.splitlines():
        stamp, _, rest = line.partition(" ")
        if needle in rest:
            try:
                stamps.append(datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f%z"))
            except ValueError:
                pass  # a line OpenVPN or a library wrote without the helper's stamp
    return stamps


def test_15_watchdog_stops_an_abandoned_tunnel(world):
    app = world.app
    app.stop()
    app.start()
    connect_with_storage_profile(app, world)
    # The application disappears without disconnecting.
    os.kill(app.pid, signal.SIGKILL)
    wait_until(lambda: not _alive(app.pid), timeout=10, what="the app to die")
    # One last contact; from here on nobody talks to the helper.
    assert helper_cli("status").returncode == 0
    assert len(tunnels()) == 1
    # The watchdog acts 60 to 70 s after the contact; the wait leaves room for a loaded machine,
    # where the helper and OpenVPN may be off the processor for seconds.
    wait_until(lambda: tunnels() == [], timeout=150, interval=0.2, what="the watchdog to stop the tunnel")
    # The window is measured on the helper's own clock, from its log of the last request it
    # received to its log of the watchdog's disconnect: this test's clock would add the time the
    # status client took to start and end, and its own polling, either side.
    log = helper_log()
    acted = helper_stamps(log, "(heartbeat timeout)")
    assert acted, log[-3000:]
    contacts = [stamp for stamp in helper_stamps(log, "Received command: ") if stamp <= acted[-1]]
    assert contacts, log[-3000:]
    window = (acted[-1] - contacts[-1]).total_seconds()
    print(f"the watchdog acted {window:.1f} s after the last request it received")
    # The request is logged before the helper stamps the contact, so the window is never under
    # 60 s; the check every 10 s makes it at most 70 s, and a loaded machine may delay the check.
    assert 60.0 <= window <= 76.0, f"the watchdog acted {window:.1f} s after the last request it received"
    assert helper_cli("ping").returncode == 0, "the helper keeps running after its watchdog acted"


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False
