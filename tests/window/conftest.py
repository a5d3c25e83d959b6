import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vantory_window import App  # noqa: E402


@pytest.fixture
def app():
    with App() as running:
        yield running
