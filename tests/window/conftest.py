import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vantory_window import App  # noqa: E402


@pytest.fixture
def app():
    with App() as running:
        yield running


@pytest.fixture(scope="module")
def shared_app():
    """One application for the cases of a file that leave it as they found it: they change no
    state of the program, its page or its folders. Each start costs a display, a bus, the driver
    and the sanitized program, which on two busy cores is most of such a case's time."""
    with App() as running:
        yield running
