"""Drives the real vantory-vpn window for end-to-end tests.

    from vantory_window import App

    with App(env={"VANTORY_LOG": "debug"}) as app:   # Xvfb + D-Bus + WebKitWebDriver + the app
        app.invoke("get_vpn_status")                 # -> value; raises CommandError(sentence)
        app.listen("vpn-logs")                       # start recording an event
        app.wait_for_event("vpn-logs")               # -> list of payloads seen so far
        app.driver                                   # the Selenium session on the page
        app.log_text()                               # the app's standard output so far
        app.restart()                                # stop and start on the same data folder
        app.snapshot()                               # PNG bytes once the page has come to rest
        app.wait_settled("[role=dialog]")            # until those elements' animations have ended
        app.clipboard()                              # the X clipboard's text, as another program reads it
        app.native_windows()                         # the program's mapped X windows: title, transient...
        app.screen_png()                             # the whole X screen (native dialogs included)
        app.message_boxes()                          # the page's message boxes now on screen
        app.press_keys(window_id, "Return")          # keys typed into one of its windows
        App(record_exit=True).exit_status()          # how the program ended (waits for it)

Each App has its own X display, session bus, data folder ($XDG_DATA_HOME, $XDG_CACHE_HOME,
$HOME) and WebDriver port, so tests may run in parallel. Its session bus has a desktop panel's
tray host (fake-tray-host, a StatusNotifierWatcher) unless tray_host=False; indicator=False
hides the status-indicator libraries from the program, as on a desktop without them. The program is the test build
(VANTORY_TESTING), the only build that lets WebDriver automate the window; WebKitWebDriver
starts it with WEBKIT_INSPECTOR_SERVER set. Leak checks are off for these runs (GTK and WebKit
keep process-lifetime allocations).

Running as root works: WebKitGTK 4.1 starts its web and network processes without a sandbox by
default, and this program enables none, so CI (root) and a developer account behave alike.

Settings: VANTORY_APP (the program, default build/test/app/vantory-vpn under the repository),
VANTORY_WEBDRIVER (default WebKitWebDriver on PATH), VANTORY_FAKE_TRAY_HOST (default
build/test/tests/window/fake-tray-host)."""
import base64
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import zlib

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_APP = os.path.join(REPO, "build", "test", "app", "vantory-vpn")
DEFAULT_TRAY_HOST = os.path.join(REPO, "build", "test", "tests", "window", "fake-tray-host")
INDICATOR_LIBRARIES = ("libayatana-appindicator3.so.1", "libappindicator3.so.1")

# Selenium waits on the driver's answers without a limit; a driver that stops answering would hold
# a test until ctest ends it, with nothing said. Longer than any script limit set below (120 s).
RemoteConnection.set_timeout(180)


class CommandError(Exception):
    """A command failed; str(error) is the page's error sentence."""


def _web_engine_of(pid):
    """The WebKit processes (web, network) a program started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if int(rest[1]) == pid and name.startswith("WebKit"):
            found.append(int(entry))
    return found


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.1, what="condition"):
    # A predicate that reads the page while it changes can meet a node removed under it
    # (WebKitWebDriver reports that even from a plain find); that is "not yet", not an answer.
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except StaleElementReferenceException:
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class Display:
    """A private Xvfb server; the display number is chosen by the server itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class App:
    def __init__(self, env=None, app=None, home=None, record_exit=False, tray_host=True, indicator=True):
        self.program = app or os.environ.get("VANTORY_APP", DEFAULT_APP)
        self.record_exit = record_exit
        self.tray_host = tray_host
        self.indicator = indicator
        self.extra_env = dict(env or {})
        self.home = home or tempfile.mkdtemp(prefix="vantory-window-")
        self._own_home = home is None
        self.display = None
        self.driver = None
        self.webdriver_process = None
        self.run = 0
        self._events = set()

    # --- life cycle ---------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()  # a failed start leaves no display, driver or program behind
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND_"))}
        env.update({
            "HOME": os.path.join(self.home, "home"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "PATH": os.path.join(self.home, "bin") + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1",
            "GDK_BACKEND": "x11",
        })
        if not self.indicator:
            # Files of those names that are no libraries: the program's dlopen fails as it does
            # where the libraries are not installed.
            hidden = os.path.join(self.home, "no-indicator")
            os.makedirs(hidden, exist_ok=True)
            for name in INDICATOR_LIBRARIES:
                open(os.path.join(hidden, name), "w").close()
            env["LD_LIBRARY_PATH"] = hidden + (os.pathsep + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        env.update(self.extra_env)
        for key in [k for k, v in env.items() if v is None]:  # None: leave the variable unset
            del env[key]
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(self.home, "bin"), exist_ok=True)
        return env

    def stub_program(self, name, script):
        """Puts a program first on the app's PATH (a recording stand-in for xdg-open, sudo...)."""
        os.makedirs(os.path.join(self.home, "bin"), exist_ok=True)
        path = os.path.join(self.home, "bin", name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(path, 0o755)
        return path

    def recorder(self, name):
        """A stand-in that appends its arguments, one run per line, to a file; returns the file."""
        record = os.path.join(self.home, f"{name}.calls")
        self.stub_program(name, f'printf "%s\\n" "$*" >> "{record}"')
        return record

    def start(self):
        self.run += 1
        env = self.environment()
        self.display = Display()
        env["DISPLAY"] = self.display.name
        self.stdout_path = os.path.join(self.home, f"app-{self.run}.out")
        self.pid_path = os.path.join(self.home, f"app-{self.run}.pid")
        # WebKitWebDriver starts this wrapper, which records the app's pid and output.
        self.exit_path = os.path.join(self.home, f"app-{self.run}.exit")
        wrapper = os.path.join(self.home, "run-app")
        with open(wrapper, "w") as f:
            if self.record_exit:
                # The program as a child, so that its exit status can be written down; signals
                # meant for it are passed on.
                f.write("#!/bin/sh\n"
                        f'"{self.program}" "$@" > "{self.stdout_path}" 2>&1 &\n'
                        'child=$!\n'
                        f'echo $child > "{self.pid_path}"\n'
                        "trap 'kill -TERM $child 2>/dev/null' TERM INT HUP\n"
                        'wait $child; status=$?\n'
                        'while kill -0 $child 2>/dev/null; do wait $child; status=$?; done\n'
                        f'echo $status > "{self.exit_path}"\n'
                        'exit $status\n')
            else:
                f.write("#!/bin/sh\n"
                        f'echo $$ > "{self.pid_path}"\n'
                        f'exec "{self.program}" "$@" > "{self.stdout_path}" 2>&1\n')
        os.chmod(wrapper, 0o755)
        port = _free_port()
        self.webdriver_log = open(os.path.join(self.home, f"webdriver-{self.run}.log"), "w")
        driver = [os.environ.get("VANTORY_WEBDRIVER", "WebKitWebDriver"), f"--port={port}", "--host=127.0.0.1"]
        host = os.environ.get("VANTORY_FAKE_TRAY_HOST", DEFAULT_TRAY_HOST)
        if self.tray_host and os.path.exists(host):
            # The panel's tray host joins the bus before the driver (and so the program) starts.
            driver = ["sh", "-c", '"$0" & gdbus wait --session --timeout 20 org.kde.StatusNotifierWatcher && exec "$@"',
                      host] + driver
        self.webdriver_process = subprocess.Popen(
            ["dbus-run-session", "--"] + driver,
            env=env, stdout=self.webdriver_log, stderr=subprocess.STDOUT, start_new_session=True)
        # Generous limits: a test build under ASan on a loaded two-core machine starts slowly.
        wait_until(lambda: self._port_open(port), timeout=60, what="WebKitWebDriver")
        options = Options()
        options.binary_location = wrapper
        # The session is matched against the name the program reports to WebDriver.
        options.set_capability("browserName", "vantory-vpn")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        self.driver.set_script_timeout(30)
        self._events = set()
        wait_until(lambda: self.driver.execute_script("return !!window.__VANTORY__ && document.readyState === 'complete'"),
                   timeout=60, what="the start page")
        return self

    @staticmethod
    def _port_open(port):
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
        return False

    @property
    def pid(self):
        with open(self.pid_path) as f:
            return int(f.read().strip())

    def exit_status(self, timeout=10.0):
        """The program's exit status (only with record_exit), waiting for its end."""
        wait_until(lambda: os.path.exists(self.exit_path) and open(self.exit_path).read().strip(),
                   timeout=timeout, what="the app's exit status")
        with open(self.exit_path) as f:
            return int(f.read().strip())

    def alive(self):
        try:
            os.kill(self.pid, 0)
        except (ProcessLookupError, FileNotFoundError):
            return False
        with open(f"/proc/{self.pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"

    def stop(self):
        """Ends the app (politely first, so the page's storage is written), the driver and X."""
        if self.driver is not None:
            with contextlib.suppress(Exception):
                for box in self.message_boxes():  # a test that failed while one was open
                    self.press_keys(box["id"], "Escape")
            with contextlib.suppress(Exception):
                pid = self.pid
                engine = _web_engine_of(pid)
                self.exit_app(0)
                # A sanitizer build taking its WebKit processes down on a loaded machine can need
                # more than a few seconds; killed before it ends, the page's storage is lost.
                wait_until(lambda: not _pid_alive(pid), timeout=60, what="the app to exit")
                # Its web engine outlives it for a moment: the network process commits the page's
                # last storage writes (held about a second) and ends. The driver's process group,
                # killed below, holds those processes too, so wait for them to end on their own.
                wait_until(lambda: not any(_pid_alive(p) for p in engine), timeout=30,
                           what="the app's web engine to end")
            with contextlib.suppress(Exception):
                self.driver.quit()
            self.driver = None
        with contextlib.suppress(Exception):
            if os.path.exists(self.pid_path) and _pid_alive(self.pid):
                os.kill(self.pid, signal.SIGKILL)
        if self.webdriver_process is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.webdriver_process.pid, signal.SIGTERM)
            try:
                self.webdriver_process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.webdriver_process.pid, signal.SIGKILL)
                self.webdriver_process.wait()
            self.webdriver_process = None
            self.webdriver_log.close()
        if self.display is not None:
            self.display.stop()
            self.display = None

    def restart(self):
        self.stop()
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def close(self):
        self.stop()
        if self._own_home and not os.environ.get("VANTORY_KEEP_TEST_HOME"):
            shutil.rmtree(self.home, ignore_errors=True)

    # --- the page -----------------------------------------------------------------------------

    def invoke_raw(self, name, args=None):
        """{'ok': value} or {'err': sentence}, exactly as the page sees it."""
        return self.driver.execute_async_script(
            "const [name, args, done] = arguments;"
            "window.__VANTORY__.invoke(name, args).then(v => done({ok: v === undefined ? null : v}),"
            " e => done({err: typeof e === 'string' ? e : String(e)}));",
            name, {} if args is None else args)

    def invoke(self, name, args=None):
        answer = self.invoke_raw(name, args)
        if "err" in answer:
            raise CommandError(answer["err"])
        return answer["ok"]

    def snapshot(self, settle_timeout=20.0):
        """The web view's own snapshot (test builds) as PNG bytes, taken once the animations
        under way that end (a drawer sliding out, a dialog fading in) have ended and a frame has
        been drawn since: a shot taken halfway shows neither the old screen nor the new. Endless
        ones (spinners) and ones started later (the next rotating message) are not waited for; a
        map that is shown must have come to rest too (no camera move, every tile drawn).
        WebDriver's own screenshot can outlast its hang limit on a loaded machine and end the
        session; this one cannot."""
        self.driver.set_script_timeout(settle_timeout + 10)
        self.driver.execute_async_script(
            "const [limit, done] = arguments;"
            "const ending = document.getAnimations().filter(a => a.playState !== 'finished'"
            "  && a.playState !== 'idle' && a.effect && isFinite(a.effect.getComputedTiming().endTime));"
            "const frame = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
            "const end = Date.now() + limit;"
            "const map = () => { const m = document.querySelector('[data-testid=server-map][data-map-ready]');"
            "  if (!m || m.dataset.mapIdle || Date.now() > end) return frame(); setTimeout(map, 100); };"
            "Promise.race([Promise.all(ending.map(a => a.finished.catch(() => null))),"
            "              new Promise(r => setTimeout(r, limit))]).then(map);",
            int(settle_timeout * 1000))
        self.driver.set_script_timeout(120)
        try:
            return base64.b64decode(self.invoke("test:snapshot"))
        finally:
            self.driver.set_script_timeout(30)

    def wait_settled(self, selector, timeout=60.0):
        """Until the animations of the elements `selector` names (a drawer sliding in) have
        ended: a click aimed at something inside one while it moves can land beside it."""
        self.driver.set_script_timeout(timeout)
        try:
            self.driver.execute_async_script(
                "const [selector, done] = arguments;"
                "const moving = [...document.querySelectorAll(selector)].flatMap(n => n.getAnimations());"
                "Promise.all(moving.map(a => a.finished)).then(() => done(true), () => done(true));",
                selector)
        finally:
            self.driver.set_script_timeout(30)

    def exit_app(self, status=0):
        """Asks the app to exit with a status (the test build's stand-in for the tray's Quit)."""
        try:
            self.invoke("test:exit", {"status": status})
        except WebDriverException:
            # The process may end before its answer reaches the driver; only a process that
            # is still there afterwards means the request failed.
            deadline = time.monotonic() + 60
            while self.alive() and time.monotonic() < deadline:
                time.sleep(0.1)
            if self.alive():
                raise

    def listen(self, event):
        """Starts recording the payloads of an event in the page."""
        self.driver.execute_async_script(
            "const [event, done] = arguments;"
            "window.__testEvents = window.__testEvents || {};"
            "window.__testEvents[event] = window.__testEvents[event] || [];"
            "window.__VANTORY__.listen(event, e => window.__testEvents[event].push(e.payload))"
            ".then(u => { (window.__testUnlisten = window.__testUnlisten || {})[event] = u; done(true); });",
            event)
        self._events.add(event)

    def unlisten(self, event):
        self.driver.execute_script("const u = (window.__testUnlisten || {})[arguments[0]]; if (u) u();", event)

    def events(self, event):
        return self.driver.execute_script("return (window.__testEvents || {})[arguments[0]] || [];", event)

    def wait_for_event(self, event, count=1, timeout=10.0):
        return wait_until(lambda: len(self.events(event)) >= count and self.events(event), timeout=timeout,
                          what=f"event {event}")

    def window_state(self, label="main"):
        return self.invoke("test:window_state", {"label": label})

    # --- the X display, as other programs and the person see it ----------------------------------

    def x_tool(self, *command, timeout=10.0, data=None):
        """Runs an X client (xclip, xprop, xdotool, xwd) on the app's display; its output bytes."""
        env = dict(os.environ, DISPLAY=self.display.name)
        done = subprocess.run(list(command), env=env, input=data, capture_output=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        return done.stdout

    def clipboard(self):
        """The text on the CLIPBOARD selection, read by another X client; None when nobody holds it."""
        try:
            return self.x_tool("xclip", "-o", "-selection", "clipboard").decode()
        except RuntimeError:
            return None

    def native_windows(self):
        """The program's mapped top-level X windows, as the desktop sees them: id, title,
        whether it is transient for another (and which), its window type and states."""
        try:
            ids = self.x_tool("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "").split()
        except RuntimeError:
            return []  # none mapped yet
        found = []
        for wid in (int(i) for i in ids):
            try:
                props = self.x_tool("xprop", "-id", str(wid), "-notype", "_NET_WM_NAME", "WM_TRANSIENT_FOR",
                                    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE").decode(errors="replace")
                geometry = self.x_tool("xdotool", "getwindowgeometry", "--shell", str(wid)).decode()
            except RuntimeError:
                continue  # gone since the search (a message box just answered)
            name = re.search(r'_NET_WM_NAME = "(.*)"', props)
            transient = re.search(r"WM_TRANSIENT_FOR: window id # (0x[0-9a-f]+)", props)
            kinds = re.search(r"_NET_WM_WINDOW_TYPE = (.*)", props)
            states = re.search(r"_NET_WM_STATE = (.*)", props)
            box = dict(line.split("=", 1) for line in geometry.split())
            if not kinds:
                continue  # no top-level window: the root, GTK's hidden helpers
            found.append({"id": wid, "title": name.group(1) if name else None,
                          "transient_for": int(transient.group(1), 16) if transient else None,
                          "types": [t.strip() for t in kinds.group(1).split(",")] if kinds else [],
                          "states": [t.strip() for t in states.group(1).split(",")] if states else [],
                          "x": int(box["X"]), "y": int(box["Y"]), "width": int(box["WIDTH"]),
                          "height": int(box["HEIGHT"])})
        return found

    def screen_png(self, above=()):
        """The whole screen as PNG bytes, what a person sees: the windows `above` (from
        native_windows) drawn over it from their own contents, last on top. Xvfb without a
        compositor leaves a window mapped over another black in the screen's own image."""
        width, height, rows = xwd_rgb(self.x_tool("xwd", "-root", "-silent", timeout=30))
        for window in above:
            w, h, own = xwd_rgb(self.x_tool("xwd", "-id", str(window["id"]), "-silent", timeout=30))
            for y in range(h):
                top = window["y"] + y
                if 0 <= top < height:
                    left, right = max(0, window["x"]), min(width, window["x"] + w)
                    if left < right:
                        rows[top][3 * left:3 * right] = own[y][3 * (left - window["x"]):3 * (right - window["x"])]
        return rgb_to_png(width, height, rows)

    def message_boxes(self):
        """The page's message boxes on screen (native dialogs over the main window). While one is
        open the page's script waits and WebDriver refuses every call ("unexpected alert open"),
        and it cannot answer one: answer it with press_keys (Return confirms, Escape cancels)."""
        return [w for w in self.native_windows() if w["transient_for"] is not None]

    def press_keys(self, window_id, *keys):
        """Gives one of the program's windows the keyboard focus and types keys into it (no window
        manager runs on the test display, so the focus is set directly)."""
        self.x_tool("xdotool", "windowfocus", "--sync", str(window_id))
        self.x_tool("xdotool", "key", "--clearmodifiers", *keys)

    def type_text(self, window_id, text):
        self.x_tool("xdotool", "windowfocus", "--sync", str(window_id))
        self.x_tool("xdotool", "type", "--clearmodifiers", text)

    def log_text(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def wait_for_log(self, text, timeout=10.0):
        return wait_until(lambda: text in self.log_text(), timeout=timeout, what=f"log line {text!r}")


def xwd_rgb(data):
    """An xwd dump of a 24-bit TrueColor window (3 or 4 bytes a pixel): width, height, RGB rows."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"unsupported xwd dump: {bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    pixels = data[header_size + 12 * colours:]
    # Little-endian pixels are B, G, R (, pad) in memory; big-endian ones (pad,) R, G, B.
    order = (2, 1, 0) if byte_order == 0 else tuple(range(step - 3, step))
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + step * width]
        rgb = bytearray(3 * width)
        for c, at in enumerate(order):
            rgb[c::3] = line[at::step]
        rows.append(rgb)
    return width, height, rows


def rgb_to_png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


def run_app_plain(env=None, timeout=20.0, until=None, app=None, with_display=True, files=None):
    """Runs the program without WebDriver (for its output and exit status). Waits until `until`
    appears in its output (then ends it) or it exits; returns (status or None, output, the
    environments of its child processes). files: {path under the test home: text} written
    first ("data/com.vantory.vpn/config.json" is in the app's data directory)."""
    home = tempfile.mkdtemp(prefix="vantory-plain-")
    try:
        helper = App(env=env, app=app, home=home)
        full = helper.environment()
        for relative, text in (files or {}).items():
            path = os.path.join(home, relative)
            os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        display = Display() if with_display else None
        if display:
            full["DISPLAY"] = display.name
        else:
            full.pop("DISPLAY", None)
        out_path = os.path.join(home, "out")
        with open(out_path, "w") as out:
            proc = subprocess.Popen(["dbus-run-session", "--", helper.program], env=full, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            status = None
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                status = proc.poll()
                if status is not None:
                    break
                with open(out_path, errors="replace") as f:
                    if until and until in f.read():
                        break
                time.sleep(0.1)
            children = _descendants(proc.pid)
            extra = {pid: _environ(pid) for pid in children}
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        if display:
            display.stop()
        with open(out_path, errors="replace") as f:
            return status, f.read(), extra
    finally:
        shutil.rmtree(home, ignore_errors=True)


def _descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().split(") ")[1].split()[1])
        except (FileNotFoundError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        for child in children.get(pid, []):
            found.append(child)
            queue.append(child)
    return found


def _environ(pid):
    """The environment and program name a process started with."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            items = f.read().split(b"\0")
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except (FileNotFoundError, PermissionError):
        return None
    env = dict(i.decode(errors="replace").split("=", 1) for i in items if b"=" in i)
    return {"comm": comm, "env": env}


if __name__ == "__main__":
    with App() as a:
        print(json.dumps(a.window_state(), indent=2))
