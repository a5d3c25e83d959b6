"""Start-up as the program's own output shows it (no WebDriver)."""
import pytest

from vantory_window import run_app_plain

LINES = ["Starting Vantory VPN application", "Initializing secure cookie storage (OS Keychain)",
         "Log streamer initialized"]


def positions(output, lines):
    return [output.find(line) for line in lines]


@pytest.mark.parametrize("level", [None, "not-a-level"])
def test_start_up_lines_appear_in_order_at_info_level(level):
    env = {"VANTORY_LOG": level} if level else {}
    status, output, _ = run_app_plain(env=env, until=LINES[-1])
    assert status is None, output  # still running when the last line appeared
    found = positions(output, LINES)
    assert all(p >= 0 for p in found) and found == sorted(found), output
    assert " info vantory_vpn: Starting Vantory VPN application" in output
    assert " debug " not in output


def web_process_env(children):
    for child in children.values():
        if child and child["comm"].startswith("WebKitWebProces"):
            return child["env"]
    return None


def test_renderer_variables_default_to_one_and_preset_values_are_kept():
    _, output, children = run_app_plain(until=LINES[-1], env={"WEBKIT_DISABLE_DMABUF_RENDERER": None})
    env = web_process_env(children)
    assert env is not None, output
    assert env["WEBKIT_DISABLE_DMABUF_RENDERER"] == "1" and env["NO_AT_BRIDGE"] == "1"
    _, output, children = run_app_plain(until=LINES[-1], env={"WEBKIT_DISABLE_DMABUF_RENDERER": "0",
                                                              "NO_AT_BRIDGE": "0"})
    env = web_process_env(children)
    assert env is not None, output
    assert env["WEBKIT_DISABLE_DMABUF_RENDERER"] == "0" and env["NO_AT_BRIDGE"] == "0"


def test_a_shell_that_cannot_run_ends_with_failed_to_start_application():
    status, output, _ = run_app_plain(with_display=False, timeout=30)
    assert status == 101, output
    assert "Failed to start application: Failed to initialise GTK (no display)" in output
    assert "Fatal error while running the application: Failed to initialise GTK (no display)" in output


def test_saved_openvpn_override_is_restored_before_the_service_client():
    files = {"data/com.vantory.vpn/config.json": '{"openvpn_path":"/opt/openvpn/sbin/openvpn"}'}
    _, output, _ = run_app_plain(until=LINES[-1], files=files)
    line = "Restoring saved OpenVPN path override: /opt/openvpn/sbin/openvpn"
    assert output.count(line) == 1, output
    assert output.find(LINES[0]) < output.find(line) < output.find(LINES[1])
    _, output, _ = run_app_plain(until=LINES[-1])
    assert "Restoring saved OpenVPN path override" not in output
