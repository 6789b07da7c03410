import pytest

from fakes import FakeConnection, FakeProvider  # noqa: F401  (shared by the test modules)


@pytest.fixture
def lines(capsys):
    """The printed lines so far (each call drains the capture)."""

    def read():
        return capsys.readouterr().out.splitlines()

    return read
