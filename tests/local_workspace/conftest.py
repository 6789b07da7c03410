"""Fixtures of the local-workspace tests: a small workspace with its own catalog, removed afterwards."""

from __future__ import annotations

import pytest

from local_workspace import create_workspace
from lw_helpers import SMALL_CONFIG, unique_catalog


@pytest.fixture
def workspace(tmp_path):
    ws = create_workspace(tmp_path / "ws", catalog=unique_catalog(), config=SMALL_CONFIG)
    try:
        with ws.activate():
            yield ws
    finally:
        ws.destroy()


@pytest.fixture
def connection(workspace):
    return workspace.connect()
