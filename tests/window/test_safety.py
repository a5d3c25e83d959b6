"""The page cannot leave the app's origin, open windows or run strings as code."""
import os
import time

import pytest

from vantory_window import CommandError, wait_until


@pytest.mark.parametrize("target", ["https://example.invalid/", "file:///etc/passwd", "about:blank",
                                    "data:text/html,<p>x</p>"])
def test_main_frame_never_navigates_away(shared_app, target):
    shared_app.driver.execute_script("location.href = arguments[0];", target)
    time.sleep(1.0)
    assert shared_app.driver.execute_script("return location.href") == "vantory://app/index.html"
    assert shared_app.invoke("test:echo", {"value": 1}) == 1


def test_new_windows_are_refused(shared_app):
    opened = shared_app.driver.execute_script("return window.open('https://example.invalid/') === null;")
    assert opened is True
    assert len(shared_app.driver.window_handles) == 1


def test_followed_web_links_go_to_the_default_handler_only(app):
    calls = app.recorder("xdg-open")
    app.driver.execute_script(
        "for (const [id, href, target] of [['web', 'https://example.invalid/room?id=1', '_blank'],"
        "                                  ['file', 'file:///etc/passwd', '_self']]) {"
        "  const a = document.createElement('a'); a.id = id; a.href = href; a.target = target;"
        "  a.textContent = id;"
        # Above the page's own layers (its modal sign-in dialog turns pointer events off below it).
        "  a.style.cssText = 'position:fixed;left:0;z-index:2147483647;pointer-events:auto;font-size:40px';"
        "  a.style.top = id === 'web' ? '0px' : '60px'; document.body.appendChild(a); }")
    app.driver.find_element("id", "web").click()
    wait_until(lambda: os.path.exists(calls), what="the default handler")
    app.driver.find_element("id", "file").click()
    time.sleep(1.0)
    with open(calls) as f:
        assert f.read().splitlines() == ["https://example.invalid/room?id=1"]
    assert app.driver.execute_script("return location.href") == "vantory://app/index.html"


def test_open_url_accepts_only_web_addresses(app):
    calls = app.recorder("xdg-open")
    assert app.invoke("plugin:opener|open_url", {"url": "https://example.invalid/lab"}) is None
    for bad in ["file:///etc/passwd", "javascript:alert(1)", "-h", "https://", "https://host/a b"]:
        with pytest.raises(CommandError) as failure:
            app.invoke("plugin:opener|open_url", {"url": bad})
        assert str(failure.value) == f"Only http and https addresses can be opened: {bad}"
    wait_until(lambda: os.path.exists(calls), what="the default handler")
    time.sleep(0.5)
    with open(calls) as f:
        assert f.read().splitlines() == ["https://example.invalid/lab"]


def test_policy_refuses_eval_foreign_scripts_and_connections(shared_app):
    results = shared_app.driver.execute_async_script(
        "const done = arguments[0]; const out = {};"
        "try { eval('1'); out.eval = 'ran'; } catch (e) { out.eval = 'refused'; }"
        "try { new Function('return 1')(); out.fn = 'ran'; } catch (e) { out.fn = 'refused'; }"
        "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
        "document.head.appendChild(s); out.inline = window.__inline === 1 ? 'ran' : 'refused'; s.remove();"
        "fetch('http://127.0.0.1:9/').then(() => { out.fetch = 'ran'; done(out); },"
        " () => { out.fetch = 'refused'; done(out); });")
    assert results == {"eval": "refused", "fn": "refused", "inline": "refused", "fetch": "refused"}


@pytest.mark.parametrize("source", ["https://example.invalid/", "vantory://app/index.html"])
def test_frames_load_nothing_and_never_get_the_bridge(app, source):
    app.driver.execute_script(
        "const f = document.createElement('iframe'); f.id = 'probe'; f.src = arguments[0];"
        "document.body.appendChild(f);", source)
    time.sleep(1.0)
    inside = app.driver.execute_script(
        "const w = document.getElementById('probe').contentWindow;"
        "try { return [String(w.location.href), typeof w.__VANTORY__]; } catch (e) { return ['cross-origin', 'n/a']; }")
    assert inside[1] in ("undefined", "n/a")
    assert inside[0] != source
    assert app.driver.execute_script("return location.href") == "vantory://app/index.html"
