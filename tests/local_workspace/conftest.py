"""Fixtures of the local-workspace tests: a small active workspace with its own catalog, removed afterwards."""

from __future__ import annotations

import pytest

from lw_helpers import SMALL_CONFIG


@pytest.fixture
def small_workspace(workspace):
    """One active workspace of SMALL_CONFIG, made by the shared factory `workspace` of tests/conftest.py."""
    return workspace(**SMALL_CONFIG)


@pytest.fixture
def connection(small_workspace):
    return small_workspace.connect()
