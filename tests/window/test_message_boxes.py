"""The page's message boxes in the real window are the desktop's own message dialogs: titled with
the application's name, modal to the main window and drawn in the desktop's theme; confirming,
cancelling and typing into them answer the page. Read from the X display as a person (and the
desktop's window manager) would see them, and on a screenshot of the whole screen."""
import os
import tempfile
from pathlib import Path

from screenshot import Screenshot
from vantory_window import wait_until

TITLE = "Vantory VPN"
PAGE_BACKGROUND = (0x15, 0x1C, 0x2B)


def ask_later(app, script):
    """Runs the page's message boxes off WebDriver's call: the page's script waits on each box."""
    app.driver.execute_script("window.__answers = []; setTimeout(() => { " + script + " }, 0);")


def next_message_box(app, main, shown=()):
    """The one message box on screen once the boxes answered before (shown) have gone."""
    boxes = wait_until(lambda: [w for w in app.native_windows() if w["id"] != main["id"]]
                       if not any(w["id"] in shown for w in app.native_windows()) else None,
                       timeout=20, what="the next native message box")
    assert len(boxes) == 1, boxes
    return boxes[0]


def answers(app):
    return app.driver.execute_script("return window.__answers")


def test_message_boxes_are_native_dialogs_of_the_main_window(app):
    [main] = wait_until(lambda: app.native_windows(), timeout=20, what="the main window")
    assert main["title"] == TITLE and main["transient_for"] is None
    ask_later(app, "window.__answers.push(alert('The helper could not be started.'));"
                   "window.__answers.push(confirm('Remove the helper?'));"
                   "window.__answers.push(confirm('Remove it now?'));"
                   "window.__answers.push(prompt('Name', 'lab'));")

    box = next_message_box(app, main)
    assert box["title"] == TITLE  # not "JavaScript - vantory://app/index.html"
    assert box["transient_for"] == main["id"]
    assert "_NET_WM_WINDOW_TYPE_DIALOG" in box["types"] and "_NET_WM_STATE_MODAL" in box["states"]
    # Centred on the main window, above it.
    assert abs((box["x"] + box["width"] / 2) - (main["x"] + main["width"] / 2)) < 4
    assert main["y"] < box["y"] and box["y"] + box["height"] < main["y"] + main["height"]
    inside = (box["x"] + 10, box["y"] + 10, box["x"] + box["width"] - 10, box["y"] + box["height"] - 10)
    # Mapped a moment before GTK has drawn it.
    data = wait_until(lambda: (lambda d: d if Screenshot(d).colours(inside) > 2 else None)(app.screen_png(above=[box])),
                      timeout=20, what="the message box drawn")
    (Path(os.environ.get("VANTORY_PAGE_SHOTS") or tempfile.gettempdir()) / "message-box.png").write_bytes(data)
    shot = Screenshot(data)
    # The desktop's light theme with its dark text, not the page's dark palette.
    assert all(c > 200 for c in shot.mean(inside)), shot.mean(inside)
    assert shot.count_near((0x2E, 0x34, 0x36), inside, tolerance=60) > 30, "no message text drawn"
    beside = (main["x"] + 10, main["y"] + 10, box["x"] - 10, main["y"] + main["height"] - 10)
    assert shot.count_near(PAGE_BACKGROUND, beside, tolerance=30) > 0, "the page is not behind it"

    shown = [box["id"]]
    app.press_keys(box["id"], "Return")  # OK
    confirm = next_message_box(app, main, shown)
    shown.append(confirm["id"])
    app.press_keys(confirm["id"], "Return")  # OK: true
    second = next_message_box(app, main, shown)
    shown.append(second["id"])
    app.press_keys(second["id"], "Escape")  # closed: false
    prompt = next_message_box(app, main, shown)
    app.press_keys(prompt["id"], "ctrl+a")
    app.type_text(prompt["id"], "brackmoor")
    app.press_keys(prompt["id"], "Return")
    # WebDriver refuses to run anything while a message box is open: first the box goes.
    wait_until(lambda: app.message_boxes() == [], timeout=20, what="the prompt to close")
    wait_until(lambda: len(answers(app)) == 4, timeout=20, what="the page to get its answers")
    assert answers(app) == [None, True, False, "brackmoor"]
    assert [w["id"] for w in app.native_windows()] == [main["id"]]
