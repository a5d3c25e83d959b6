"""Files dragged from another program onto the real window go to the shell: the page stays where it
is, is not told of them and WebKit does not open them in its place. The drag is a real one, made
with the pointer between two X clients (another program's window, fake-file-source)."""
import os
import subprocess
import threading

from vantory_window import REPO, wait_until

FAKE_SOURCE = os.environ.get("VANTORY_FAKE_FILE_SOURCE",
                             os.path.join(REPO, "build", "test", "tests", "window", "fake-file-source"))
SOURCE_AT = (1600, 100)  # beside the main window (1496 wide), on the 1920 x 1080 screen


class Source:
    """fake-file-source on the app's display, with the lines it has reported so far."""

    def __init__(self, app, uris):
        env = dict(os.environ, DISPLAY=app.display.name)
        self.process = subprocess.Popen([FAKE_SOURCE, str(SOURCE_AT[0]), str(SOURCE_AT[1])] + uris, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        threading.Thread(target=lambda: [self.lines.append(line.strip()) for line in self.process.stdout],
                         daemon=True).start()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def page_state(app):
    return app.driver.execute_script(
        "return {href: location.href, dropped: window.__dropped || 0, ready: !!window.__VANTORY__};")


def drag(app, source, target):
    """Presses on the other program's window, drags to target and lets go there, each step once
    the one before has been taken up."""
    x, y = SOURCE_AT[0] + 100, SOURCE_AT[1] + 100
    app.x_tool("xdotool", "search", "--sync", "--onlyvisible", "--name", "^fake file source$", timeout=30)
    app.x_tool("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
    for step in range(1, 6):  # past GTK's drag threshold
        app.x_tool("xdotool", "mousemove", "--sync", str(x - 4 * step), str(y + 4 * step))
    wait_until(lambda: "drag-begin" in source.lines, timeout=20, what="the drag to begin")
    for tx, ty in [(target[0], target[1]), (target[0] + 6, target[1] + 6)]:
        app.x_tool("xdotool", "mousemove", "--sync", str(tx), str(ty))
    wait_until(lambda: "accepted" in source.lines, timeout=20, what="the window to accept the drag")
    app.x_tool("xdotool", "mouseup", "1")
    wait_until(lambda: "drag-end" in source.lines, timeout=20, what="the drag to end")


def test_a_file_dropped_onto_the_window_goes_to_the_shell_and_the_page_stays(app, tmp_path):
    dropped = tmp_path / "lab profile.ovpn"
    dropped.write_text("client\nremote lab.invalid 1194\n")
    # What the page would notice of a drop: its drop events, or being replaced by the file.
    app.driver.execute_script(
        "for (const t of ['dragenter', 'dragover', 'drop'])"
        "  window.addEventListener(t, () => { window.__dropped = (window.__dropped || 0) + 1; }, true);")
    source = Source(app, [dropped.as_uri()])
    try:
        drag(app, source, (700, 420))
        app.wait_for_log("1 file(s) dropped onto window main", timeout=20)
    finally:
        source.stop()
    assert page_state(app) == {"href": "vantory://app/index.html", "dropped": 0, "ready": True}
    assert app.invoke("test:echo", {"value": "still the page"}) == "still the page"


def test_only_local_files_are_delivered(shared_app, tmp_path):
    local = tmp_path / "a.ovpn"
    uris = [local.as_uri(), "file://localhost" + str(local), "file://other.invalid/etc/passwd",
            "https://example.invalid/x.ovpn", "not a uri"]
    assert shared_app.invoke("test:drop_uris", {"uris": uris}) == [str(local), str(local)]
    shared_app.wait_for_log("2 file(s) dropped onto window main")
    assert shared_app.driver.execute_script("return location.href") == "vantory://app/index.html"
