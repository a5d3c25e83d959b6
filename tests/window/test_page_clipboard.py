"""The page's clipboard in the real window: a copy the page makes long after any click (as Copy
Summary does once the support bundle's run has ended) reaches the X clipboard, read by another
program; the page still cannot read what others put there."""
import secrets
import subprocess

import pytest
from selenium.webdriver.common.by import By

from vantory_window import App, wait_until

# The troubleshooter's probes stay on this machine: nothing listens on port 9.
LOCAL_PROBES = {
    "VANTORY_TEST_PROBE_TARGETS": "127.0.0.1:9=Local probe",
    "VANTORY_TEST_PUBLIC_DNS_PROBE": "localhost:9",
    "VANTORY_TEST_CAPTIVE_PORTAL_URL": "http://127.0.0.1:9/",
    "VANTORY_TEST_CLOCK_REFERENCE_URL": "https://127.0.0.1:9/",
    "VANTORY_TEST_POST_CONNECT_DNS_TARGETS": "localhost:9",
    "VANTORY_TEST_BKM_BASE_URL": "https://127.0.0.1:9",
}

# The page asks well after the load, with no click or key press anywhere: what is left of a user
# gesture after a 20 to 40 second bundle run.
COPY_LATER = (
    "const [how, text, done] = arguments;"
    "setTimeout(async () => {"
    "  try {"
    "    if (how === 'async') { await navigator.clipboard.writeText(text); done('copied'); return; }"
    # Beside the focused control, as the page's own copy does: its modal dialogs keep the focus in.
    "    const area = document.createElement('textarea'); area.value = text;"
    "    (document.activeElement.parentElement || document.body).appendChild(area);"
    "    area.focus(); area.select(); const ok = document.execCommand('copy'); area.remove();"
    "    done(ok ? 'copied' : 'execCommand copy returned false');"
    "  } catch (e) { done(String(e)); }"
    "}, 1500);")


@pytest.mark.parametrize("how", ["async", "command"])
def test_a_copy_long_after_any_click_reaches_the_x_clipboard(shared_app, how):
    text = f"Vantory support summary {how} {secrets.token_hex(6)}\nline two ✓"
    assert shared_app.driver.execute_async_script(COPY_LATER, how, text) == "copied"
    assert wait_until(lambda: shared_app.clipboard() == text, what="the text on the X clipboard")


def test_the_page_cannot_read_the_clipboard(shared_app):
    secret = f"another program's secret {secrets.token_hex(6)}"
    env = {"DISPLAY": shared_app.display.name, "PATH": "/usr/bin:/bin"}
    # In the foreground (-quiet), xclip serves the selection until it is ended here.
    owner = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        owner.stdin.write(secret.encode())
        owner.stdin.close()
        wait_until(lambda: shared_app.clipboard() == secret, what="xclip to own the clipboard")
        read = shared_app.driver.execute_async_script(
            "const done = arguments[0]; const out = {};"
            "const area = document.createElement('textarea');"
            "(document.activeElement.parentElement || document.body).appendChild(area); area.focus();"
            "out.command = document.execCommand('paste') ? area.value : 'refused'; area.remove();"
            "navigator.clipboard.readText().then(t => { out.read = t; done(out); },"
            " () => { out.read = 'refused'; done(out); });")
        # Refused outright, or asked for and denied (WebKit then hands the page an empty text).
        assert set(read.values()) <= {"refused", ""}, read
    finally:
        if owner.poll() is None:
            owner.kill()
        owner.wait()


def help_button(app, text):
    path = f"//div[@data-testid='help-drawer']//button[normalize-space()='{text}']"
    found = [b for b in app.driver.find_elements(By.XPATH, path) if b.is_displayed() and b.is_enabled()]
    return found[0] if found else None


def test_copy_summary_after_a_full_run_puts_the_report_on_the_x_clipboard():
    with App(env=LOCAL_PROBES) as app:
        wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-testid=sign-in-dialog]')"),
                   timeout=30, what="the sign-in dialog")
        app.invoke("test:tray_activate", {"id": "tray_menu_help"})
        wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-testid=help-drawer]')"),
                   timeout=15, what="the help drawer")
        app.wait_settled("[data-testid=help-drawer]")
        app.driver.find_element(By.XPATH, "//div[@data-testid='help-drawer']//button[@role='tab']"
                                          "[normalize-space()='Troubleshoot']").click()
        wait_until(lambda: help_button(app, "Run Check"), timeout=15, what="Run Check").click()
        # The full run, then Copy Summary: the bundle runs every check again before the copy.
        wait_until(lambda: help_button(app, "Copy Summary"), timeout=180, what="the report").click()
        wait_until(lambda: "copied to clipboard" in app.driver.execute_script("return document.body.innerText")
                   or "execCommand" in app.driver.execute_script("return document.body.innerText"),
                   timeout=180, what="the copy's notice")
        body = app.driver.execute_script("return document.body.innerText")
        assert "Support summary copied to clipboard" in body and "execCommand" not in body
        summary = app.clipboard()
        assert summary and "Local probe" in summary, summary
