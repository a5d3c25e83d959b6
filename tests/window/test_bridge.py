"""The bridge: commands with values and error sentences, events from C++ threads."""
import pytest

from vantory_window import CommandError


def test_command_returns_its_value(shared_app):
    value = {"nested": [1, 2.5, "three", None, True], "unicode": "Grüße ✓"}
    assert shared_app.invoke("test:echo", {"value": value}) == value


def test_command_error_is_the_sentence_unchanged(shared_app):
    with pytest.raises(CommandError) as failure:
        shared_app.invoke("test:fail", {"message": "The VPN process reported an error."})
    assert str(failure.value) == "The VPN process reported an error."


@pytest.mark.parametrize("name", ["no_such_command", "Connect_vpn", "connect_vpn "])
def test_unknown_command_names_are_refused(shared_app, name):
    assert shared_app.invoke_raw(name) == {"err": f"Command {name} not found"}


def test_event_emitted_from_a_cpp_thread_reaches_the_listener(app):
    app.listen("test-event")
    app.invoke("test:emit_from_thread", {"event": "test-event", "payload": {"id": 7, "text": "line"}})
    assert app.wait_for_event("test-event") == [{"id": 7, "text": "line"}]
    app.invoke("test:emit_from_thread", {"event": "test-event", "payload": "tcp"})
    assert app.wait_for_event("test-event", count=2) == [{"id": 7, "text": "line"}, "tcp"]


def test_unlisten_stops_delivery_and_other_events_are_not_delivered(app):
    app.listen("kept")
    app.listen("dropped")
    app.unlisten("dropped")
    app.invoke("test:emit_from_thread", {"event": "dropped", "payload": 1})
    app.invoke("test:emit_from_thread", {"event": "kept", "payload": None})
    assert app.wait_for_event("kept") == [None]
    assert app.events("dropped") == []


def test_messages_without_the_bridge_are_refused(shared_app):
    # Straight to the message channel, as another frame or injected script would try.
    answer = shared_app.driver.execute_async_script(
        "const done = arguments[0];"
        "window.webkit.messageHandlers.vantory.postMessage(JSON.stringify({name: 'test:echo', args: {value: 1}}))"
        ".then(v => done('answered ' + v), e => done('refused: ' + e.message));")
    assert answer == "refused: Refused"
    assert "Refused a message that did not come from the app's page" in shared_app.log_text()


def test_save_dialog_paths_are_remembered_for_the_run(app, tmp_path):
    picked = str(tmp_path / "vantory-vpn-support.json")
    app.invoke("test:queue_dialog_answer", {"path": picked})
    assert app.invoke("plugin:dialog|save", {"defaultPath": "vantory-vpn-support.json"}) == picked
    assert app.invoke("test:is_save_path_granted", {"path": picked}) is True
    assert app.invoke("test:is_save_path_granted", {"path": str(tmp_path / "other.json")}) is False
    app.invoke("test:queue_dialog_answer", {"path": None})  # the user cancels
    assert app.invoke("plugin:dialog|save", {}) is None
    app.invoke("test:queue_dialog_answer", {"path": picked})
    assert app.invoke("plugin:dialog|open", {}) == picked


def test_events_sent_before_the_page_listens_are_held_until_it_says_so(app):
    app.listen("held-event")
    app.invoke("test:page_loading")
    for n in range(3):
        app.invoke("test:emit_from_thread", {"event": "held-event", "payload": n})
    app.invoke("test:echo", {"value": 0})  # a round trip: anything sent would have arrived
    assert app.events("held-event") == []
    assert app.invoke("plugin:event|ready") is None
    assert app.wait_for_event("held-event", count=3) == [0, 1, 2]
    app.invoke("test:emit_from_thread", {"event": "held-event", "payload": 3})
    assert app.wait_for_event("held-event", count=4) == [0, 1, 2, 3]


def test_held_events_are_bounded_the_oldest_dropped(app):
    app.listen("flood")
    app.invoke("test:page_loading")
    app.driver.execute_async_script(
        "const done = arguments[0];"
        "(async () => { for (let n = 0; n < 300; n++)"
        " await window.__VANTORY__.invoke('test:emit_from_thread', {event: 'flood', payload: n}); })()"
        ".then(() => done(true));")
    app.invoke("plugin:event|ready")
    got = app.wait_for_event("flood", count=256)
    assert got == list(range(44, 300))
    assert "older events are dropped" in app.log_text()
