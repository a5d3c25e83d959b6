"""The application sitting connected and idle beside the bare window sitting idle on the same
page, in the same run (run by run-idle-bench, on the machine road-harness lays out: the real
helper, the lab's OpenVPN server):

  - ours: the window started through WebDriver until it shows its servers, connected to the lab
    server through the real helper, then left alone (WebDriver asks nothing) for the duration;
  - bare: the bare WebKitGTK window loading the same built page, left alone for as long;
  - bare, polled: the same bare window while its page sends a bare postMessage echo every 2 s,
    the status poll's cadence, answered by its UI process with no work: what the poll the page
    must make costs WebKit itself, the floor under ours;
  - bare, polled, map: the same again once its page has set up a map like ours (window_bench's
    memory floor of the map: the built renderer and outline, one worker, the window's size),
    the map being on the first screen by design: the floor with it.

For each side it reports the CPU time (user + system) every process of ours spent over the idle
span (the UI process, its WebKit web and network processes, and for ours the helper; OpenVPN is
shown apart, the bare side has no tunnel) and the resident memory at the start and the end of
the span, sampled every tenth of it. Prints the totals and the ratio ours / bare.

  idle_bench.py BUILD_DIR [SECONDS]   (default 300)"""
import os
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "window"))

from selenium.webdriver.common.by import By  # noqa: E402

from window_bench import MAP_FLOOR, bench_world, program_name, rss_mib, tree, WEBKIT  # noqa: E402

SETTLE_S = 5.0
CONNECT_LIMIT_S = 60.0
TICK = os.sysconf("SC_CLK_TCK")
SAMPLES = 10
POLL_MS = 2000  # the page's status poll
# The bare page's stand-in for the status poll: the envelope our bridge sends, echoed back and
# parsed, every POLL_MS.
BARE_POLL = """const env = JSON.stringify({token: "bench", name: "get_vpn_status", args: {}});
window.__benchPoll = setInterval(() => {
  window.webkit.messageHandlers.echo.postMessage(env).then((t) => JSON.parse(t), () => {});
}, arguments[0]);"""


def cpu_s(pid):
    """User + system CPU seconds of the process (all its threads)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def processes(root, program, with_helper):
    """{role: pid} of the UI process, its web and network processes and (ours) the helper."""
    ui = [p for p in tree(root) if program_name(p) == program]
    assert len(ui) == 1, f"{program}: found {ui} under {root}"
    out = {"UI": ui[0]}
    for p in tree(ui[0]):
        if program_name(p) in WEBKIT:
            role = WEBKIT[program_name(p)]
            assert role not in out, f"{program}: more than one {role} process"
            out[role] = p
    assert "web" in out and "network" in out, f"{program}: no WebKit processes ({out})"
    if with_helper:
        # root's: its program file cannot be read from here, its children's names can.
        helper = int(os.environ["VANTORY_E2E_HELPER_PID"])
        out["helper"] = helper
        openvpn = [p for p in tree(helper) if comm(p) == "openvpn"]
        if openvpn:
            out["openvpn (not ours)"] = openvpn[0]
    return out


def idle(procs, seconds):
    """CPU seconds per role over `seconds` left alone, and the resident MiB sampled through it."""
    before = {role: cpu_s(pid) for role, pid in procs.items()}
    rss = {role: [rss_mib(pid)] for role, pid in procs.items()}
    for _ in range(SAMPLES):
        time.sleep(seconds / SAMPLES)
        for role, pid in procs.items():
            rss[role].append(rss_mib(pid))
    after = {role: cpu_s(pid) for role, pid in procs.items()}
    for role, pid in procs.items():
        assert os.path.exists(f"/proc/{pid}"), f"{role} ended during the idle span"
    return {role: after[role] - before[role] for role in procs}, rss


def clickable(driver, css, what):
    end = time.monotonic() + CONNECT_LIMIT_S
    while True:
        found = [e for e in driver.find_elements(By.CSS_SELECTOR, css)
                 if e.is_displayed() and e.is_enabled() and e.get_attribute("aria-disabled") != "true"]
        if found:
            return found[0]
        assert time.monotonic() < end, f"never found {what}"
        time.sleep(0.1)


def wait_for(driver, script, what):
    end = time.monotonic() + CONNECT_LIMIT_S
    while not driver.execute_script(script):
        assert time.monotonic() < end, f"never saw {what}"
        time.sleep(0.25)


def connect(driver):
    """Picks the lab's server in the list and presses Connect, as a person does; waits until
    the map's popup shows the tunnel's address."""
    clickable(driver, "[data-testid=server-row][data-key=lab-eu] button[aria-pressed]", "the server's pick").click()
    wait_for(driver, "return document.querySelector('[data-testid=server-row][data-key=lab-eu]')"
                     ".getAttribute('data-selected') === 'true';", "the pick")
    end = time.monotonic() + CONNECT_LIMIT_S
    while True:
        buttons = [b for b in driver.find_elements(By.XPATH, "//*[@data-testid='server-panel']//button"
                                                             "[normalize-space()='Connect']")
                   if b.is_displayed() and b.is_enabled()]
        if buttons:
            buttons[0].click()
            break
        assert time.monotonic() < end, "never found the Connect button"
        time.sleep(0.1)
    wait_for(driver, "return !!(document.querySelector('[data-testid=popup-ip]') || {}).textContent;",
             "the connected popup with the tunnel's address")
    # Once the camera has come to rest the popup sits just below its marker.
    wait_for(driver, "const m = document.querySelector('[data-testid=server-map]').dataset.mapIdle === 'true';"
                     "const img = document.querySelector('img[alt=\"VPN Connected\"]');"
                     "const pop = document.querySelector('[data-testid=connected-popup]');"
                     "if (!m || !img || !pop) return false;"
                     "const a = img.getBoundingClientRect(), b = pop.getBoundingClientRect();"
                     "return Math.abs(b.top - a.bottom) < 40 && Math.abs((b.left + b.right) / 2 - (a.left + a.right) / 2) < 40;",
             "the popup below its marker at rest")


# What may keep the page busy while nobody touches it: endless animations and the map's state.
PAGE_STATE = """return {
  animations: document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => (a.animationName || a.constructor.name) + ' on ' + (a.effect && a.effect.target
      ? a.effect.target.tagName.toLowerCase() + (a.effect.target.className ? '.' + String(a.effect.target.className).split(' ').join('.') : '')
      : '?')),
  map: (document.querySelector('[data-testid=server-map]') || {dataset: {}}).dataset,
  popup: !!document.querySelector('[data-testid=connected-popup]'),
};"""


def disconnect(driver):
    driver.execute_async_script(
        "const done = arguments[0]; window.__VANTORY__.invoke('disconnect_vpn').then(done, done);")


def main():
    build = Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
    results = {}
    with bench_world(build) as (ours, bare):
        with ours.session() as (driver, proc, started):
            ours.wait_ready(driver, started)
            connect(driver)
            time.sleep(SETTLE_S)
            procs = processes(proc.pid, ours.program, with_helper=True)
            page_state = driver.execute_script(PAGE_STATE)
            results["ours"] = idle(procs, seconds)
            disconnect(driver)
        with bare.session() as (driver, proc, started):
            bare.wait_ready(driver, started)
            time.sleep(SETTLE_S)
            procs = processes(proc.pid, bare.program, with_helper=False)
            results["bare"] = idle(procs, seconds)
            driver.execute_script(BARE_POLL, POLL_MS)
            time.sleep(SETTLE_S)
            results["bare, polled"] = idle(procs, seconds)
            failed = driver.execute_async_script(MAP_FLOOR, bare.map_floor)
            if failed:
                raise SystemExit(f"the bare page's map did not load: {failed}")
            time.sleep(SETTLE_S)
            results["bare, polled, map"] = idle(procs, seconds)

    print(f"idle for {seconds:.0f} s each (ours connected to the lab server), CPU time over the span, "
          f"resident memory at its start and end (sampled {SAMPLES + 1} times)")
    print(f"ours, the page as the span began: {page_state}")
    sides = ("ours", "bare", "bare, polled", "bare, polled, map")
    for side in sides:
        cpu, rss = results[side]
        for role in cpu:
            trail = " ".join(f"{v:.1f}" for v in rss[role])
            print(f"{side:17s} {role:19s} cpu {cpu[role] * 1000.0:9.0f} ms   resident {rss[role][0]:7.1f} -> "
                  f"{rss[role][-1]:7.1f} MiB ({rss[role][-1] - rss[role][0]:+.1f}; {trail})")

    def total_cpu(side):
        return sum(v for k, v in results[side][0].items() if "not ours" not in k)

    def growth(side):
        return sum(r[-1] - r[0] for k, r in results[side][1].items() if "not ours" not in k)

    ours_cpu, bare_cpu, floor_cpu = total_cpu("ours"), total_cpu("bare"), total_cpu("bare, polled")
    map_floor_cpu = total_cpu("bare, polled, map")

    def ratio(a, b):
        return a / b if b else float("inf")

    print(f"total CPU ours {ours_cpu * 1000.0:.0f} ms, bare {bare_cpu * 1000.0:.0f} ms, "
          f"ratio {ratio(ours_cpu, bare_cpu):.2f}")
    print(f"the floor, bare polled every {POLL_MS} ms: {floor_cpu * 1000.0:.0f} ms, ratio to bare "
          f"{ratio(floor_cpu, bare_cpu):.2f}; ours / floor {ratio(ours_cpu, floor_cpu):.2f}")
    print(f"the floor with the map, bare polled with a map like ours: {map_floor_cpu * 1000.0:.0f} ms, ratio to "
          f"bare {ratio(map_floor_cpu, bare_cpu):.2f}; ours / that floor {ratio(ours_cpu, map_floor_cpu):.2f}")
    print(f"resident growth over the span: ours {growth('ours'):+.1f} MiB, bare {growth('bare'):+.1f} MiB, "
          f"bare polled {growth('bare, polled'):+.1f} MiB, with the map {growth('bare, polled, map'):+.1f} MiB")


if __name__ == "__main__":
    main()
