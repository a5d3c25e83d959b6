"""The page in the real window beside a bare WebKitGTK window that loads the same built page, in
the same run (run by run-window-bench, on the machine road-harness lays out: the real helper
running, the lab's network, this script as vantory-user in a session keyring of its own):

  - start to ready: from the WebDriver session request (which starts the program) until the
    signed-in page shows the servers, against the bare window until the same page has loaded
    (its scripts run) with nothing behind it;
  - resident memory of the three WebKit processes (UI, web, network) once ready;
  - the bridge's round trip, `get_vpn_status` invoked from the page, against a bare postMessage
    echo answered by the bare window's UI process (the same text each way);
  - the memory floor of the map: the bare window's processes again once its page (after the
    round trips) has set up a map like ours, from the same built renderer, with the same outline,
    one worker, the size of the window: what the page's map costs by itself.

Both programs are started by WebKitWebDriver on displays of their own, interleaved run by run,
and polled the same way. Prints the medians and the ratios ours / bare."""
import base64
import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "window"))
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from selenium import webdriver  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

from test_road import KEYRING, FakeService, keystore_forget  # noqa: E402
from vantory_window import App, Display, _free_port, wait_until  # noqa: E402

MACHINE = {"vpnKey": "lab-eu", "label": "Lab EU", "region": "eu-west-1", "hasTCP": True}
USER = {"username": "bench-user", "avatar": "", "local": {"vmRegion": "eu-west-1"}}
SETTLE_S = 3.0
LIMIT_S = 60.0
POLL_S = 0.005
WARMUP = 50
BATCHES = 100
BATCH = 20
WEBKIT = {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}

OURS_READY = ("return !!document.querySelector('[data-testid=server-row][data-key=lab-eu] [data-testid=server-name]')"
              " && !document.querySelector('[data-testid=sign-in-dialog]')"
              " && !document.querySelector('[data-testid=loading-overlay]');")
# Installed into the page (again after a navigation) by every poll: notes, on the page's clock,
# the animation frame after the first change that made READY_TEST true, and answers that time
# (milliseconds since the epoch) once it is known.
READY_MARK = """
const ready = () => { READY_TEST };
if (window.__benchReadyAt === undefined) {
  window.__benchReadyAt = null;
  const observer = new MutationObserver(() => window.__benchMark());
  window.__benchMark = () => {
    // The loading overlay's fade-out: when it began (the overlay marked closed) and when it had gone.
    const overlay = document.querySelector('[data-testid=loading-overlay]');
    if (overlay && overlay.getAttribute('data-state') === 'closed' && window.__benchFadeAt === undefined)
      window.__benchFadeAt = performance.now();
    if (!overlay && window.__benchFadeAt !== undefined && window.__benchGoneAt === undefined)
      window.__benchGoneAt = performance.now();
    if (window.__benchReadyAt !== null || !ready()) return;
    window.__benchReadyAt = -1;
    observer.disconnect();
    requestAnimationFrame(() => { window.__benchReadyAt = performance.now(); });
  };
  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
}
window.__benchMark();
return window.__benchReadyAt > 0 ? performance.timeOrigin + window.__benchReadyAt : null;
"""
# When ours' overlay began its fade-out and when it had gone, on the page's clock (ms since the epoch).
OVERLAY_MARKS = """return [window.__benchFadeAt, window.__benchGoneAt].map((t) => t === undefined ? null : performance.timeOrigin + t);"""
# The bare page's fade floor: the loading overlay as ours draws it (the backdrop and the mascot's box,
# with the built page's own classes), opened, then closed as ours is once its environment check has
# answered; answers the milliseconds from the close to the frame after both have gone (ours counts
# as ready at the frame after its overlay has gone).
FADE_FLOOR = """
const done = arguments[0];
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const settled = (nodes) => Promise.all(nodes.flatMap((n) => n.getAnimations().map((a) => a.finished)));
(async () => {
  const backdrop = document.createElement("div");
  backdrop.className = "vt-fade fixed inset-0 z-50 bg-black/80";
  const box = document.createElement("div");
  box.className = "vt-zoom fixed left-1/2 top-1/2 z-50 grid w-full max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 " +
    "border-0 bg-transparent p-6 shadow-none sm:max-w-[320px]";
  box.innerHTML = '<div class="flex flex-col items-center gap-4"><img src="/aniparrot.gif" alt="" ' +
    'class="size-24 object-contain drop-shadow-lg"><p class="text-center text-sm font-medium text-muted-foreground">' +
    'Starting Vantory...</p></div>';
  for (const n of [backdrop, box]) { n.setAttribute("data-state", "open"); document.body.append(n); }
  await settled([backdrop, box]);
  await frame(); await frame();
  const t0 = performance.now();
  for (const n of [backdrop, box]) n.setAttribute("data-state", "closed");
  await settled([backdrop, box]);
  backdrop.remove(); box.remove();
  await frame();
  return performance.now() - t0;
})().then(done, (e) => done(String(e)));
"""
# With no application behind it the page draws nothing into its root: loaded (its scripts run) is
# as far as it gets.
BARE_READY = "return document.readyState === 'complete';"
# The bare page's ready time, on its own clock: the end of its load event. Noted as ours is, at the
# frame after the first poll that finds it loaded, it would add the driver's first call (some
# 400 ms on a loaded machine) to the baseline.
BARE_LOADED = """if (document.readyState !== 'complete') return null;
const n = performance.getEntriesByType('navigation')[0];
return n && n.loadEventEnd ? performance.timeOrigin + n.loadEventEnd : null;"""
# Sequential calls timed on the page's clock in batches of BATCH (the clock is too coarse for one
# echo); each sample is a batch's mean. The envelope's text is what our bridge sends.
ROUND_TRIPS = """
const [kind, warmup, batches, batch, done] = arguments;
const envelope = () => JSON.stringify({token: "bench", name: "get_vpn_status", args: {}});
const once = kind === "ours"
  ? () => window.__VANTORY__.invoke("get_vpn_status")
  : () => window.webkit.messageHandlers.echo.postMessage(envelope()).then((t) => JSON.parse(t));
(async () => {
  let grain = Infinity;
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now();
    let t1 = t0;
    while (t1 === t0) t1 = performance.now();
    grain = Math.min(grain, t1 - t0);
  }
  for (let i = 0; i < warmup; i++) await once();
  const out = [];
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await once();
    out.push((performance.now() - t0) / batch);
  }
  return {samples: out, grain};
})().then(done, (e) => done(String(e)));
"""

# The bare page's map, for the memory floor: the renderer and the land outline from the built
# page's own chunks, drawn as our map draws them (one worker, the outline's three layers, our
# map's first view, a fixed frame the size of the window). Answers null once it has loaded.
MAP_FLOOR = """
const [assets, done] = arguments;
(async () => {
  const css = document.createElement("link");
  css.rel = "stylesheet";
  css.href = assets.css;
  document.head.append(css);
  const [lib, atlas, topo] = await Promise.all([import(assets.renderer), import(assets.land), import(assets.topojson)]);
  const maplibregl = lib.default ?? lib;
  maplibregl.setWorkerCount(1);
  const topology = atlas.default ?? atlas;
  const land = topo.feature(topology, topology.objects.land);
  const frame = document.createElement("div");
  frame.style.cssText = "position: fixed; inset: 0; pointer-events: none";
  const box = document.createElement("div");
  box.style.cssText = "width: 100%; height: 100%";
  frame.append(box);
  document.body.append(frame);
  const map = new maplibregl.Map({
    container: box, center: [0, 0], zoom: 4, bearing: 0, pitch: 0, interactive: false, attributionControl: false,
    style: {version: 8, sources: {land: {type: "geojson", data: land}}, layers: [
      {id: "ocean", type: "background", paint: {"background-color": "#151c2b"}},
      {id: "land", type: "fill", source: "land", paint: {"fill-color": "#1b2436"}},
      {id: "coast", type: "line", source: "land", paint: {"line-color": "#2a3650", "line-width": 0.8}}]},
  });
  map.on("error", (e) => done(String(e.error ?? e)));
  map.once("load", () => done(null));
})().catch((e) => done(String(e)));
"""


def map_assets(page):
    """The built page's chunks the bare map loads, as paths under the page's origin."""
    assets = page / "assets"
    found = {"renderer": sorted(assets.glob("maplibre-gl-*.js")), "css": sorted(assets.glob("maplibre-gl-*.css")),
             "land": sorted(assets.glob("land-110m-*.js")),
             # Named for the package's entry file; told apart by what it exports.
             "topojson": [p for p in sorted(assets.glob("*.js")) if " as feature," in p.read_text()[-400:]]}
    for what, paths in found.items():
        if len(paths) != 1:
            raise SystemExit(f"the built page's {what} chunk: found {[p.name for p in paths]}")
    return {what: f"/assets/{paths[0].name}" for what, paths in found.items()}


def tree(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    kids.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def program_name(pid):
    """The name of the program a process runs (comm is cut at 15 characters)."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def memory(root, program):
    """RSS of the program (UI) and of its WebKit web and network processes, in MiB."""
    ui = [p for p in tree(root) if program_name(p) == program]
    assert len(ui) == 1, f"{program}: found {ui} under {root}"
    out = {"UI": rss_mib(ui[0]), "web": 0.0, "network": 0.0}
    for p in tree(ui[0]):
        if program_name(p) in WEBKIT:
            out[WEBKIT[program_name(p)]] += rss_mib(p)
    assert out["web"] and out["network"], f"{program}: no WebKit processes ({out})"
    out["all three"] = out["UI"] + out["web"] + out["network"]
    return out


TICK = os.sysconf("SC_CLK_TCK")
NAVIGATION = """const n = performance.getEntriesByType('navigation')[0];
return {origin: performance.timeOrigin, response: n ? n.responseEnd : 0,
        dom: n ? n.domContentLoadedEventEnd : 0, load: n ? n.loadEventEnd : 0};"""
TRACE = ("const done = arguments[0]; window.__VANTORY__.invoke('test:command_trace')"
         ".then(done, (e) => done(String(e)));")
# The start-up's steps as the page takes them: the answer that ends each (ours only).
STEPS = (("sign-in check", "auth_get_self"), ("environment check", "check_environment"),
         ("account record", "get_user_self"), ("server lists", "get_vpn_servers"),
         ("running machines", "get_running_instances"))


def phases(driver, root, program, started, ready_ms, ours):
    """Milliseconds from the session request to each step of the start, on the monotonic clock:
    the UI process's start (from /proc, to the clock tick), the page's own navigation marks (its
    clock steps by 1 ms), for ours the first command and the answers that end the start-up's
    steps (the shell's trace), and ready (the list drawn)."""
    ui = [p for p in tree(root) if program_name(p) == program]
    with open(f"/proc/{ui[0]}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    boot_offset = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    epoch_offset = time.time() - time.monotonic()
    out = {"UI process started": (start_ticks / TICK - boot_offset - started) * 1000.0}
    nav = driver.execute_script(NAVIGATION)
    origin = (nav["origin"] / 1000.0 - epoch_offset - started) * 1000.0
    out["page request"] = origin
    if nav["response"]:
        out["page received"] = origin + nav["response"]
    if nav["dom"]:
        out["page scripts run"] = origin + nav["dom"]
    if ours:
        trace = driver.execute_async_script(TRACE)
        if isinstance(trace, str):
            raise SystemExit(f"the command trace failed: {trace}")
        trace = [dict(t, received_ms=t["received_ms"] - started * 1000.0,
                      answered_ms=None if t["answered_ms"] is None else t["answered_ms"] - started * 1000.0)
                 for t in trace]
        if trace:
            out["first command"] = trace[0]["received_ms"]
        for step, command in STEPS:
            answers = [t["answered_ms"] for t in trace if t["name"] == command and t["answered_ms"] is not None]
            if answers:
                out[step] = answers[0]
        phases.last_trace = [t for t in trace if t["received_ms"] <= ready_ms]
    out["list drawn (ready)" if ours else "ready"] = ready_ms
    return out


class Window:
    """One program started by WebKitWebDriver on its own display and session bus."""

    def __init__(self, app, binary, name, args, ready, program, map_floor=None):
        self.app, self.binary, self.name, self.args, self.ready = app, binary, name, args, ready
        self.program = program  # the UI process's program file name
        self.map_floor = map_floor  # the bare page's map's chunks, for the memory floor

    @contextlib.contextmanager
    def session(self):
        """Starts the program through WebKitWebDriver; yields (driver, process group leader, the
        monotonic time of the session request) once WebDriver answers, and ends it all after."""
        env = self.app.environment()
        display = Display()
        env["DISPLAY"] = display.name
        port = _free_port()
        log = open(os.path.join(self.app.home, f"webdriver-{self.name}.log"), "a")
        command = ["dbus-run-session", "--"]
        host = os.environ["VANTORY_FAKE_TRAY_HOST"]
        # The panel's tray host on the bus for both, as a desktop has it.
        command += ["sh", "-c", '"$0" & gdbus wait --session --timeout 20 org.kde.StatusNotifierWatcher && exec "$@"',
                    host, "WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"]
        proc = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        driver = None
        try:
            wait_until(lambda: App._port_open(port), timeout=LIMIT_S, interval=0.02, what="WebKitWebDriver")
            options = Options()
            options.binary_location = self.binary
            for arg in self.args:
                options.add_argument(arg)
            options.set_capability("browserName", self.name)
            started = time.monotonic()
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            driver.set_script_timeout(120)
            yield driver, proc, started
            if self.name == "vantory-vpn":
                # The test build's stand-in for the tray's Quit, so the page's storage is written.
                driver.execute_script("window.__VANTORY__.invoke('test:exit', {status: 0}).catch(() => {});")
                time.sleep(1.0)
        finally:
            if driver is not None:
                try:
                    driver.quit()
                except Exception:  # the program may be gone already
                    pass
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(5)
            except ProcessLookupError:
                pass
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            log.close()
            display.stop()

    def wait_ready(self, driver, started):
        """Milliseconds from the session request until the page first drew its ready state: the
        page itself notes, on its own clock, the frame after a change that made the ready test
        true (a busy page thread would otherwise delay the asking, not the drawing); the bare
        page notes the end of its load event."""
        script = BARE_LOADED if self.ready == BARE_READY else READY_MARK.replace("READY_TEST", self.ready)
        while True:
            at = driver.execute_script(script)
            if at is not None:
                return (at / 1000.0 - (time.time() - time.monotonic()) - started) * 1000.0
            if time.monotonic() - started > LIMIT_S:
                raise SystemExit(f"{self.name} was not ready within {LIMIT_S} s")
            time.sleep(POLL_S)

    def run(self):
        with self.session() as (driver, proc, started):
            ready_ms = self.wait_ready(driver, started)
            self.phases = phases(driver, proc.pid, self.program, started, ready_ms, self.name == "vantory-vpn")
            if self.name == "vantory-vpn":
                fade, gone = driver.execute_script(OVERLAY_MARKS)
                epoch_offset = time.time() - time.monotonic()
                for step, at in (("overlay fading", fade), ("overlay gone", gone)):
                    if at is not None:
                        self.phases[step] = (at / 1000.0 - epoch_offset - started) * 1000.0
                if fade is None:
                    raise SystemExit(f"{self.name}: the loading overlay's fade-out was not seen")
                self.fade_ms = ready_ms - self.phases["overlay fading"]
            else:
                fade = driver.execute_async_script(FADE_FLOOR)
                if isinstance(fade, str):
                    raise SystemExit(f"{self.name}: the bare overlay's fade failed: {fade}")
                self.fade_ms = fade
            time.sleep(SETTLE_S)
            mem = memory(proc.pid, self.program)
            trips = driver.execute_async_script(ROUND_TRIPS, "ours" if self.name == "vantory-vpn" else "bare",
                                                WARMUP, BATCHES, BATCH)
            if isinstance(trips, str):
                raise SystemExit(f"{self.name}: the round trips failed: {trips}")
            self.grain = trips["grain"]
            trips = trips["samples"]
            self.mem_with_map = None
            if self.map_floor:
                failed = driver.execute_async_script(MAP_FLOOR, self.map_floor)
                if failed is not None:
                    raise SystemExit(f"{self.name}: the bare map failed: {failed}")
                time.sleep(SETTLE_S)
                self.mem_with_map = memory(proc.pid, self.program)
        return ready_ms, mem, trips


def sign_in(app):
    """Once, through the dialog's button: later starts find the sign-in in the session keyring."""
    app.start()
    try:
        wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-testid=sign-in-dialog]');"),
                   timeout=LIMIT_S, what="the sign-in dialog")
        button = app.driver.find_element(By.XPATH, "//button[normalize-space()='Log in with browser']")
        wait_until(button.is_enabled, timeout=LIMIT_S, what="the sign-in button")
        button.click()
        wait_until(lambda: app.driver.execute_script(OURS_READY), timeout=LIMIT_S, what="the servers after sign-in")
    finally:
        app.stop()


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


@contextlib.contextmanager
def bench_world(build):
    """The fake service with the lab's server, signed in once; yields (ours, bare) windows."""
    page = build / "ui" / "dist"
    bare = build / "bench" / "startup" / "startup_bare_window"
    for path in (os.environ["VANTORY_APP"], bare, page):
        if not os.path.exists(path):
            raise SystemExit(f"missing {path}: build the test build's targets first (see bench/README.md)")
    keystore_forget()
    service = FakeService()
    home = tempfile.mkdtemp(prefix="vantory-window-bench-")
    try:
        profile = Path(os.environ["VANTORY_LAB_PROFILE"]).read_text()
        inline = {"status": "success", "data": {"filename": "lab-eu.ovpn", "url": "data:application/x-openvpn-profile;"
                                                "base64," + base64.b64encode(profile.encode()).decode()}}
        service.set_state({"user": USER, "machines": [MACHINE], "networks": [], "running": [],
                           "configs": {"lab-eu": inline}})
        app = App(home=home, env={"VANTORY_TEST_BKM_BASE_URL": service.base, "VANTORY_TEST_CA_BUNDLE": str(service.ca),
                                  "VANTORY_TEST_KEYRING": KEYRING, "VANTORY_LOG": "warn"})
        shutil.copy(os.environ["VANTORY_FAKE_XDG_OPEN"], app.stub_program("xdg-open", ""))
        sign_in(app)
        # Our program through a wrapper of its own (WebKitWebDriver starts the binary it is given).
        wrapper = Path(home) / "run-bench-app"
        wrapper.write_text(f'#!/bin/sh\nexec "{os.environ["VANTORY_APP"]}" "$@" > "{home}/bench-app.out" 2>&1\n')
        wrapper.chmod(0o755)
        yield (Window(app, str(wrapper), "vantory-vpn", [], OURS_READY, "vantory-vpn"),
               Window(app, str(bare), "startup-bare-window", [str(page)], BARE_READY, bare.name,
                      map_floor=map_assets(page)))
    finally:
        service.stop()
        keystore_forget()
        shutil.rmtree(home, ignore_errors=True)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "test").resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with bench_world(build) as windows:
        results = {w.name: {"ready": [], "mem": [], "trips": []} for w in windows}
        for _ in range(runs):  # interleaved, so both see the same machine
            for w in windows:
                ready_ms, mem, trips = w.run()
                results[w.name]["ready"].append(ready_ms)
                results[w.name]["mem"].append(mem)
                results[w.name]["trips"].extend(trips)
                results[w.name].setdefault("phases", []).append(w.phases)
                results[w.name].setdefault("fade", []).append(w.fade_ms)
                if w.mem_with_map:
                    results[w.name].setdefault("mem with map", []).append(w.mem_with_map)

    ours, base = results["vantory-vpn"], results["startup-bare-window"]
    print(f"runs: {runs} each, interleaved; round trips: {BATCHES} batches of {BATCH} per run after {WARMUP} "
          "unmeasured, each sample a batch's mean")

    def row(what, a, b, unit):
        print(f"{what:44s} vantory-vpn {a:9.2f} {unit:4s} bare {b:9.2f} {unit:4s} ratio {a / b:6.2f}")

    row("start to ready (median)", statistics.median(ours["ready"]), statistics.median(base["ready"]), "ms")
    # The overlay's fade-out (200 ms by design, drawn at the frames this machine manages) lies between
    # the environment check's answer and a ready page; the bare page runs the same fade after its load.
    row("overlay's fade to the frame after (median)", statistics.median(ours["fade"]), statistics.median(base["fade"]), "ms")
    row("start to ready, bare: loaded + its fade (median)", statistics.median(ours["ready"]),
        statistics.median(r + f for r, f in zip(base["ready"], base["fade"])), "ms")
    row("start to the fade's start, bare: loaded (median)", statistics.median(r - f for r, f in zip(ours["ready"], ours["fade"])),
        statistics.median(base["ready"]), "ms")
    for part in ("UI", "web", "network", "all three"):
        row(f"resident, {part} (median)", statistics.median(m[part] for m in ours["mem"]),
            statistics.median(m[part] for m in base["mem"]), "MiB")
    for part in ("UI", "web", "network", "all three"):
        row(f"resident, {part}, bare with the map (median)", statistics.median(m[part] for m in ours["mem"]),
            statistics.median(m[part] for m in base["mem with map"]), "MiB")
    for name, q in (("p50", 0.50), ("p99", 0.99)):
        row(f"round trip {name} (get_vpn_status / echo)", percentile(ours["trips"], q) * 1000.0,
            percentile(base["trips"], q) * 1000.0, "us")
    print(f"the page's clock steps by {min(w.grain for w in windows) * 1000.0:.1f} us")
    print("start-up, ms from the session request (medians):")
    for name, side in (("vantory-vpn", ours), ("bare", base)):
        steps = [k for k in side["phases"][0]]
        print(f"  {name:12s} " + ", ".join(
            f"{k} {statistics.median(p[k] for p in side['phases'] if k in p):.0f}" for k in steps))
    print("  the last run's commands before ready (received -> answered, ms):")
    for t in getattr(phases, "last_trace", []):
        answered = "-" if t["answered_ms"] is None else f"{t['answered_ms']:.0f}"
        print(f"    {t['name']:28s} {t['received_ms']:7.0f} -> {answered}")


if __name__ == "__main__":
    main()
