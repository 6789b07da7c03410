"""The platform's latencies: set in the config or for a with-block, booked per kind of operation."""

from __future__ import annotations

import re

import pytest

from local_workspace import ConfigError, load_config
from my_package.intake import IntakeRun


def test_a_run_books_every_platform_operation_of_its_kind(small_workspace):
    for i in range(3):
        small_workspace.land_file(7, f"orders_{i}.csv", "id\n1\n")

    with small_workspace.platform_latency(mv=1, ls=1) as costs:
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
        booked = costs.booked()

    assert booked["mv"].calls == 3 and booked["ls"].calls == 1
    assert booked["mv"].seconds == pytest.approx(0.003) and booked["connection"].seconds == 0
    assert booked["connection"].calls >= 1 and booked["statement"].calls > booked["connection"].calls
    assert small_workspace.costs.latencies.mv == 0  # the block's latencies end with it


@pytest.mark.parametrize(
    "latency, message",
    [
        ({"mv": -1}, "the mv latency must be a number of milliseconds, 0 or more; got -1"),
        ({"mv": "40"}, "got '40'"),
        ({"disk": 3}, "unknown kinds ['disk']"),
        ([40], "must be an object such as"),
    ],
)
def test_a_bad_latency_in_the_config_is_refused_by_name(latency, message):
    with pytest.raises(ConfigError, match=f"latency_ms.*{re.escape(message)}"):
        load_config({"catalog": "c", "latency_ms": latency})
