"""Closing hides the window; the page's storage survives a restart."""
import time

from vantory_window import wait_until


def test_closing_the_main_window_hides_it_and_the_process_lives_on(app):
    app.invoke("test:request_close")  # as the window manager's close button
    wait_until(lambda: app.window_state()["visible"] is False, what="the window to hide")
    time.sleep(0.5)
    assert app.alive()
    assert app.invoke("test:echo", {"value": "still here"}) == "still here"
    app.invoke("test:show")
    assert app.window_state()["visible"] is True


def test_local_storage_survives_a_restart_and_feeds_the_theme_bootstrap(app):
    app.driver.execute_script(
        "localStorage.setItem('theme', 'light'); localStorage.setItem('vantory-vpn-api-deprecation-dismissed', 'true');")
    app.restart()
    read = ("return [localStorage.getItem('theme'), localStorage.getItem('vantory-vpn-api-deprecation-dismissed'),"
            " Array.from(document.documentElement.classList)];")
    # The start page adds the stored theme at once; the page root adds "dark" once it has mounted.
    wait_until(lambda: "dark" in app.driver.execute_script(read)[2], what="the page root to mount")
    assert app.driver.execute_script(read) == ["light", "true", ["light", "dark"]]


def test_exit_ends_the_process(app):
    app.exit_app(0)
    wait_until(lambda: not app.alive(), what="the process to end")
