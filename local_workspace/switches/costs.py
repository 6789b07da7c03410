"""What the platform's operations cost on a cluster: a latency per kind of round trip, 0 by default.

On a cluster every JDBC connection (with its Azure AD token), every statement,
every `dbutils.fs.ls` and every `dbutils.fs.mv` crosses the network; locally
they take microseconds. The stand-ins call `charge(kind)` once per operation,
which sleeps for the active workspace's latency of that kind (time.sleep
releases the GIL, as a real round trip does) and books the call, so a local
run can show how a run behaves, and where its time goes, at a cluster's
latencies.

    "latency_ms": {"connection": 300, "statement": 4, "ls": 50, "mv": 40}    # workspace config

    with ws.platform_latency(mv=40) as costs:    # for a with-block
        IntakeRun(...).validate()
    costs.booked()["mv"]                          # Booking(calls, seconds, busy_seconds)

The latencies and the bookings live in the process, shared by every Workspace
object of the same folder (as its faults are: local_workspace.switches.folder_state).
"""

from __future__ import annotations

import dataclasses
import math
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any, Iterator, Mapping

from .. import active

CONFIG_KEY = "latency_ms"
KINDS = ("connection", "statement", "ls", "mv")


class LatencyError(ValueError):
    """A latency that cannot be used; the message names it."""


@dataclass(frozen=True)
class Latencies:
    """Milliseconds added to each operation of a kind."""

    connection: float = 0.0  # DriverManager.getConnection with its token request
    statement: float = 0.0  # one statement's round trip (execute)
    ls: float = 0.0  # dbutils.fs.ls
    mv: float = 0.0  # dbutils.fs.mv

    def __post_init__(self) -> None:
        for kind in KINDS:
            value = getattr(self, kind)
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
                raise LatencyError(f"the {kind} latency must be a number of milliseconds, 0 or more; got {value!r}")

    @classmethod
    def from_config(cls, raw: Mapping[str, Any], source: str = "the workspace config") -> "Latencies":
        """The config's "latency_ms" entry ({} or missing: no latency)."""
        given = raw.get(CONFIG_KEY) or {}
        if not isinstance(given, Mapping):
            raise LatencyError(f'{source}: {CONFIG_KEY} must be an object such as {{"mv": 40}}, not {given!r}')
        unknown = sorted(set(given) - set(KINDS))
        if unknown:
            raise LatencyError(f"{source}: {CONFIG_KEY} has unknown kinds {unknown}: use {', '.join(KINDS)}")
        try:
            return cls(**given)
        except LatencyError as err:
            raise LatencyError(f"{source}: {CONFIG_KEY}: {err}") from None


@dataclass(frozen=True)
class Booking:
    """What the operations of one kind cost so far."""

    calls: int = 0
    seconds: float = 0.0  # latency charged, summed over every call (calls in parallel each count)
    busy_seconds: float = 0.0  # wall time during which at least one call of the kind was waiting


class CostModel:
    """The latencies in force and the bookings made under them. Thread-safe: moves may run in parallel."""

    def __init__(self, latencies: Latencies | None = None):
        self.latencies = latencies or Latencies()
        self._lock = threading.Lock()
        self._calls = dict.fromkeys(KINDS, 0)
        self._seconds = dict.fromkeys(KINDS, 0.0)
        self._busy = dict.fromkeys(KINDS, 0.0)
        self._waiting = dict.fromkeys(KINDS, 0)
        self._busy_since = dict.fromkeys(KINDS, 0.0)

    def __repr__(self) -> str:
        return f"CostModel({self.latencies})"

    def charge(self, kind: str) -> None:
        """Waits the latency of one operation of `kind` and books it."""
        delay = getattr(self.latencies, kind) / 1000.0
        self._begin(kind)
        try:
            if delay > 0:
                time.sleep(delay)
        finally:
            self._end(kind, delay)

    def booked(self) -> dict[str, Booking]:
        with self._lock:
            return {k: Booking(self._calls[k], self._seconds[k], self._busy[k]) for k in KINDS}

    def reset(self) -> None:
        """Clears the bookings (not the latencies)."""
        with self._lock:
            for kind in KINDS:
                self._calls[kind], self._seconds[kind], self._busy[kind] = 0, 0.0, 0.0
                if self._waiting[kind]:
                    self._busy_since[kind] = time.monotonic()

    # Busy time is the union of the waits: it runs from the moment the first
    # call of a kind starts waiting until none is waiting any more.
    def _begin(self, kind: str) -> None:
        with self._lock:
            if self._waiting[kind] == 0:
                self._busy_since[kind] = time.monotonic()
            self._waiting[kind] += 1

    def _end(self, kind: str, delay: float) -> None:
        with self._lock:
            self._waiting[kind] -= 1
            self._calls[kind] += 1
            self._seconds[kind] += delay
            if self._waiting[kind] == 0:
                self._busy[kind] += time.monotonic() - self._busy_since[kind]


@contextmanager
def latency(model: CostModel, **milliseconds: float) -> Iterator[CostModel]:
    """Sets latencies of some kinds for a with-block; the bookings start from zero."""
    saved = model.latencies
    try:
        model.latencies = dataclasses.replace(saved, **milliseconds)
    except TypeError:
        unknown = sorted(set(milliseconds) - set(KINDS))
        raise LatencyError(f"unknown latency kinds {unknown}: use {', '.join(KINDS)}") from None
    model.reset()
    try:
        yield model
    finally:
        model.latencies = saved


def charge(kind: str) -> None:
    """What a stand-in calls once per platform operation: the active workspace's latency of that kind."""
    services = active.current()
    if services is not None:
        services.costs.charge(kind)
