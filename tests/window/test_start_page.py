"""The window opens on the embedded start page, configured as the application says."""
from vantory_window import wait_until


def test_window_has_its_title_size_minimum_and_icon(app):
    state = app.window_state()
    assert state["visible"] is True
    assert state["title"] == "Vantory VPN"
    assert (state["width"], state["height"]) == (1496, 816)
    assert (state["min_width"], state["min_height"]) == (426, 816)
    assert state["resizable"] and state["decorated"] and state["deletable"]
    assert state["maximized"] is False and state["skip_taskbar"] is False
    assert state["default_icon"] is True
    rect = app.driver.get_window_rect()
    assert (rect["width"], rect["height"]) == (1496, 816)


def test_start_page_is_served_from_the_app_origin_with_the_dark_theme(app):
    d = app.driver
    wait_until(lambda: d.execute_script("return !!document.querySelector('#root header h1')"), timeout=30,
               what="the page root")
    assert d.current_url == "vantory://app/index.html"
    assert d.title == "Vantory VPN"
    page = d.execute_script(
        "const root = document.getElementById('root');"
        "return {classes: Array.from(document.documentElement.classList),"
        " background: getComputedStyle(document.body).backgroundColor,"
        " overflow: getComputedStyle(document.body).overflow,"
        " font: getComputedStyle(document.body).fontFamily,"
        " mounted: Object.keys(root).some(k => k.startsWith('__reactContainer')),"
        " heading: (root.querySelector('header h1') || {}).textContent, lang: document.documentElement.lang,"
        " csp: document.querySelector('meta[http-equiv=Content-Security-Policy]').content};")
    assert page["classes"] == ["dark"]
    assert page["background"] == "rgb(21, 28, 43)"  # the style sheet's background token
    assert page["overflow"] == "hidden"
    assert page["font"].startswith("Ubuntu")
    assert page["mounted"] is True and page["heading"] == "Vantory VPN"  # the page root draws its header
    assert page["lang"] == "en"
    assert "script-src 'self' vantory://app 'sha256-" in page["csp"]


def test_embedded_files_come_with_their_media_types(app):
    answers = app.driver.execute_async_script(
        "const done = arguments[0];"
        "const keys = ['/parrot-icon.png', '/aniparrot.gif', '/vpn-connected.svg', '/vpn-selected.svg',"
        " '/vpn-inactive.svg', '/index.html', '/nothing-here.js', '/../etc/passwd'];"
        "Promise.all(keys.map(k => fetch(k).then(r => [k, r.status, r.headers.get('content-type')],"
        " e => [k, 0, String(e)]))).then(done);")
    got = {k: (status, kind) for k, status, kind in answers}
    assert got["/parrot-icon.png"] == (200, "image/png")
    assert got["/aniparrot.gif"] == (200, "image/gif")
    for marker in ("/vpn-connected.svg", "/vpn-selected.svg", "/vpn-inactive.svg"):
        assert got[marker] == (200, "image/svg+xml")
    assert got["/index.html"] == (200, "text/html; charset=utf-8")
    assert got["/nothing-here.js"][0] != 200
    assert got["/../etc/passwd"][0] != 200
    sizes = app.driver.execute_async_script(
        "const done = arguments[0]; const img = new Image();"
        "img.onload = () => done([img.naturalWidth, img.naturalHeight]); img.onerror = () => done(null);"
        "img.src = '/vpn-selected.svg';")
    assert sizes == [32, 32]


def test_app_version_query(app):
    assert app.invoke("plugin:app|version") == "1.0.0"
