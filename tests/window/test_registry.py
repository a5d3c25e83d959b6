"""Commands invoked from the page reach their handlers through the registry, with their
arguments, and come back with their texts unchanged."""
import json

import pytest

from vantory_window import App, CommandError, wait_until

FAST = {"VANTORY_TEST_TIMINGS": "tray_sync_interval_ms=200"}


@pytest.fixture(scope="module")
def app():
    with App(env=FAST) as running:
        yield running


def menu(app):
    return {item["id"]: (item["label"], item["enabled"]) for item in app.invoke("test:tray")["items"]
            if not item["separator"]}


@pytest.mark.parametrize("name,args,error", [
    ("tray_set_protocol", {},
     "invalid args `protocol` for command `tray_set_protocol`: command tray_set_protocol missing required key protocol"),
    ("tray_set_protocol", {"protocol": 5},
     "invalid args `protocol` for command `tray_set_protocol`: invalid type: integer `5`, expected a string"),
    ("tray_set_protocol", {"protocol": "UDP"}, "Invalid protocol: expected 'udp' or 'tcp', got 'UDP'"),
    ("tray_set_selection", {"selection": {"vpn_key": "k"}},
     "invalid args `selection` for command `tray_set_selection`: missing field `server_type`"),
    ("connect_vpn", {"config": {"name": "lab"}},
     "invalid args `config` for command `connect_vpn`: missing field `config_path`"),
    ("connect_vpn", {"config": {"name": "lab", "config_path": "/nonexistent/window-lab.ovpn"}, "unused": 1},
     "Configuration error: Config file not found: /nonexistent/window-lab.ovpn"),
    ("remove_config", {"config_path": "/tmp/x.ovpn"},
     "invalid args `configPath` for command `remove_config`: command remove_config missing required key configPath"),
    ("get_vpn_logs", {"limit": "ten"},
     "invalid args `limit` for command `get_vpn_logs`: invalid type: string \"ten\", expected u64"),
    ("Get_vpn_status", {}, "Command Get_vpn_status not found"),
])
def test_argument_errors_and_handler_errors_reach_the_page_unchanged(app, name, args, error):
    assert app.invoke_raw(name, args) == {"err": error}


def test_arguments_reach_their_handlers(app):
    config = {"name": "lab", "config_path": "/tmp/window-lab.ovpn", "username": None}
    assert app.invoke("save_config", {"config": config}) is None
    assert app.invoke("list_configs") == [{"name": "lab", "config_path": "/tmp/window-lab.ovpn"}]
    assert app.invoke("remove_config", {"configPath": "/tmp/window-lab.ovpn"}) is None
    assert app.invoke("list_configs") == []

    # The order of members as the page receives them (WebDriver itself does not keep it).
    text = app.driver.execute_async_script(
        "const done = arguments[0];"
        "window.__VANTORY__.invoke('get_vpn_status').then(v => done(JSON.stringify(v)), e => done(String(e)));")
    status = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    assert [key for key, _ in status] == ["state", "vpn_server_name", "config_filename", "connected_since", "bytes_sent",
                            "bytes_received", "ip_address", "last_error"]
    status = dict(status)
    assert status["bytes_sent"] == 0 and status["bytes_received"] == 0


def test_many_invocations_at_once_all_answer(app):
    answers = app.driver.execute_async_script(
        "const done = arguments[0];"
        "const calls = [];"
        "for (let i = 0; i < 12; i++) calls.push(window.__VANTORY__.invoke('get_vpn_status'));"
        "for (let i = 0; i < 4; i++) calls.push(window.__VANTORY__.invoke('tray_set_protocol', {protocol: 'udp'}));"
        "Promise.all(calls).then(v => done(v.map(x => x === null ? 'null' : x.state)), e => done(String(e)));")
    assert isinstance(answers, list) and len(answers) == 16
    assert all(a != "null" for a in answers[:12])
    assert answers[12:] == ["null"] * 4


def test_selection_from_the_page_reaches_the_tray_and_clears(app):
    selection = {"vpn_key": "lab-7", "server_type": "machines", "display_label": "Lab server",
                 "config": {"name": "lab-7", "config_path": "/nonexistent/lab-7.ovpn", "username": None,
                            "password": None},
                 "has_tcp": True}
    assert app.invoke("tray_set_selection", {"selection": selection}) is None
    wait_until(lambda: menu(app)["tray_menu_selected"][0] == "Selected: Lab server", what="the selection in the menu")
    state = app.invoke("get_vpn_status")["state"]
    if state in ("disconnected", "error"):
        assert menu(app)["tray_menu_toggle"] == ("Connect", True)
        assert menu(app)["tray_menu_protocol_tcp"][1] is True
    assert app.invoke("tray_clear_selection", {"ignored": True}) is None
    wait_until(lambda: menu(app)["tray_menu_selected"][0] == "Selected: none", what="the cleared selection")
    assert menu(app)["tray_menu_toggle"] == ("Connect", False)


def test_tray_toggle_without_selection_asks_the_page(app):
    app.invoke("tray_clear_selection")
    app.listen("tray-connect-request")
    app.invoke("test:tray_activate", {"id": "tray_menu_toggle"})
    assert app.wait_for_event("tray-connect-request") == [None]


def test_tray_protocol_item_stores_and_tells_the_page(app):
    app.listen("tray-protocol-change")
    selection = {"vpn_key": "lab-8", "server_type": "machines", "display_label": "TCP lab",
                 "config": {"name": "lab-8", "config_path": "/nonexistent/lab-8.ovpn"}, "has_tcp": True}
    app.invoke("tray_set_selection", {"selection": selection})
    app.invoke("test:tray_activate", {"id": "tray_menu_protocol_tcp"})
    assert app.wait_for_event("tray-protocol-change") == ["tcp"]
    wait_until(lambda: menu(app)["tray_menu_protocol_tcp"][0] == "\u25cf Protocol: TCP", what="TCP marked")

    # The page mirrors the tray's choice back to it (its own tray_set_protocol "tcp", sent once it
    # has drawn the change), which on a busy machine can land after the command below and mark TCP
    # again: UDP is chosen again until the menu shows it.
    def udp_marked():
        app.invoke("tray_set_protocol", {"protocol": "udp"})
        return menu(app)["tray_menu_protocol_udp"][0] == "\u25cf Protocol: UDP"

    wait_until(udp_marked, what="UDP marked")
