"""Application locks of the metadata database: sp_getapplock and sp_releaseapplock.

They behave as SQL Server's do, as far as the intake run and its tools rely on them:

- A lock is named by its resource (up to 255 characters, compared exactly:
  SQL Server compares the names binary, whatever the collation) and is held
  by one owner. The owner 'Session' is the connection: its locks last until
  they are released or the connection closes (a process that dies closes its
  connections, so its locks go with it). The owner 'Transaction' needs an open
  transaction; here each statement is its own transaction, so there is never
  one open between statements, and such a call gets -999, as it does on SQL
  Server outside a transaction.
- Modes 'Shared' and 'Exclusive': shared locks of several sessions go
  together, an exclusive lock goes with no other. The modes 'Update',
  'IntentShared' and 'IntentExclusive' are not implemented here and are
  refused with an error.
- @LockTimeout in milliseconds: 0 answers at once, -1 waits as long as it
  takes (SQL Server's default).
- Return codes of sp_getapplock: 0 granted at once, 1 granted after waiting
  for another session to release it, -1 timed out, -999 a parameter that is
  not valid (or a transaction lock outside a transaction). sp_releaseapplock
  returns 0, or -999 when the session does not hold the lock. (SQL Server also
  sends an error message with -999; callers should treat either as failure.)
- A session may take a lock it holds again, in the same mode; each grant
  needs its own release.
- `APPLOCK_MODE('public', resource, 'Session')` in a select gives the mode in
  which the session holds the lock ('Exclusive', 'Shared'), or 'NoLock'; with
  the owner 'Transaction' it is always 'NoLock' (no transaction is open
  between statements). A lock whose session ended is no longer held by it. Changing the mode of a held lock is not implemented
  here and is refused with an error.

A lock is an exclusive or shared flock(2) on a file of its own beside the
database file (folder "<database>.applocks", the file named by a hash of the
resource), held through a descriptor the session keeps open. flock locks
belong to the open file, so two connections of one process exclude each
other as two processes do, and the kernel releases them when the descriptor
closes, also when the process is killed.
"""

from __future__ import annotations

import fcntl
import hashlib
import os
import time
import weakref
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

from .engine import DatabaseSession, use_session_function
from .procedures import ProcedureError, procedure

GRANTED = 0
GRANTED_AFTER_WAIT = 1
TIMED_OUT = -1
INVALID_CALL = -999

MAX_RESOURCE_LENGTH = 255
LOCK_MODES = {"shared": fcntl.LOCK_SH, "exclusive": fcntl.LOCK_EX}
NOT_IMPLEMENTED_MODES = frozenset({"update", "intentshared", "intentexclusive"})
MODE_NAMES = {"shared": "Shared", "exclusive": "Exclusive"}  # as APPLOCK_MODE names them
NO_LOCK = "NoLock"
SESSION_OWNER = "session"
TRANSACTION_OWNER = "transaction"
DEFAULT_PRINCIPAL = "public"
WAIT_STEP_SECONDS = 0.01


@dataclass
class _HeldLock:
    descriptor: int
    mode: str
    count: int


class SessionLocks:
    """The application locks one session holds, released together when it closes."""

    def __init__(self, database_path: Path):
        self.folder = database_path.with_name(database_path.name + ".applocks")
        self.held: dict[str, _HeldLock] = {}

    def lock_file(self, resource: str) -> Path:
        return self.folder / (hashlib.sha256(resource.encode("utf-8", "surrogatepass")).hexdigest() + ".lock")

    def acquire(self, resource: str, mode: str, timeout_ms: int) -> int:
        held = self.held.get(resource)
        if held is not None:
            if held.mode != mode:
                raise ProcedureError(
                    f"sp_getapplock: the session holds the lock {resource!r} in mode {held.mode}; the local "
                    f"database does not change a held lock's mode (to {mode})."
                )
            held.count += 1
            return GRANTED
        self.folder.mkdir(parents=True, exist_ok=True)
        descriptor = os.open(self.lock_file(resource), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            code = _flock_within(descriptor, LOCK_MODES[mode], timeout_ms)
        except BaseException:
            os.close(descriptor)
            raise
        if code == TIMED_OUT:
            os.close(descriptor)
        else:
            self.held[resource] = _HeldLock(descriptor, mode, 1)
        return code

    def release(self, resource: str) -> int:
        held = self.held.get(resource)
        if held is None:
            return INVALID_CALL
        held.count -= 1
        if held.count == 0:
            del self.held[resource]
            os.close(held.descriptor)  # closing the descriptor drops the flock
        return GRANTED

    def release_all(self) -> None:
        held, self.held = self.held, {}
        for lock in held.values():
            os.close(lock.descriptor)


def _flock_within(descriptor: int, operation: int, timeout_ms: int) -> int:
    """Takes the flock, waiting up to timeout_ms (-1: as long as it takes); a return code."""
    deadline = None if timeout_ms < 0 else time.monotonic() + timeout_ms / 1000
    waited = False
    while True:
        try:
            fcntl.flock(descriptor, operation | fcntl.LOCK_NB)
            return GRANTED_AFTER_WAIT if waited else GRANTED
        except BlockingIOError:
            pass
        if deadline is not None and time.monotonic() >= deadline:
            return TIMED_OUT
        waited = True
        time.sleep(
            WAIT_STEP_SECONDS if deadline is None else max(0.0, min(WAIT_STEP_SECONDS, deadline - time.monotonic()))
        )


def session_locks(db: DatabaseSession) -> SessionLocks:
    """The session's lock holder, made on first use and released when the session closes."""
    locks = getattr(db, "application_locks", None)
    if locks is None:
        locks = SessionLocks(db.database.path)
        db.application_locks = locks  # type: ignore[attr-defined]
        db.on_close.append(locks.release_all)
    return locks


def _word(value: object) -> str | None:
    """A parameter's text, lower-cased for comparison; None when not given."""
    if value is None:
        return None
    return str(value).strip().lower()


def _resource(value: object) -> str | None:
    """The resource name, or None when it is not a valid one (missing, empty or too long)."""
    if not isinstance(value, str) or value == "" or len(value) > MAX_RESOURCE_LENGTH:
        return None
    return value


def _owner(value: object) -> str | None:
    owner = _word(value) or TRANSACTION_OWNER
    return owner if owner in (SESSION_OWNER, TRANSACTION_OWNER) else None


def _principal_is_valid(value: object) -> bool:
    principal = _word(value)
    if principal not in (None, DEFAULT_PRINCIPAL):
        raise ProcedureError(
            f"@DbPrincipal {value!r}: the local database knows only the principal 'public', which every user is in."
        )
    return True


@procedure(
    "sp_getapplock",
    "Resource",
    "LockMode",
    "LockOwner",
    "LockTimeout",
    "DbPrincipal",
    optional=("LockOwner", "LockTimeout", "DbPrincipal"),
)
def sp_getapplock(
    db: DatabaseSession, Resource: object, LockMode: object, LockOwner: object, LockTimeout: object, DbPrincipal: object
) -> int:
    """Takes an application lock for the session; 0, 1, -1 or -999 (see the module's notes)."""
    _principal_is_valid(DbPrincipal)
    mode = _word(LockMode)
    if mode in NOT_IMPLEMENTED_MODES:
        raise ProcedureError(f"sp_getapplock: the lock mode {LockMode!r} is not implemented by the local database.")
    resource, owner = _resource(Resource), _owner(LockOwner)
    timeout = -1 if LockTimeout is None else LockTimeout
    if resource is None or mode not in LOCK_MODES or owner is None or type(timeout) is not int or timeout < -1:
        return INVALID_CALL
    if owner == TRANSACTION_OWNER:
        return INVALID_CALL  # no transaction is open between statements
    return session_locks(db).acquire(resource, mode, timeout)


@procedure("sp_releaseapplock", "Resource", "LockOwner", "DbPrincipal", optional=("LockOwner", "DbPrincipal"))
def sp_releaseapplock(db: DatabaseSession, Resource: object, LockOwner: object, DbPrincipal: object) -> int:
    """Releases one grant of an application lock the session holds; 0, or -999 when it holds none."""
    _principal_is_valid(DbPrincipal)
    resource, owner = _resource(Resource), _owner(LockOwner)
    if resource is None or owner != SESSION_OWNER:
        return INVALID_CALL
    return session_locks(db).release(resource)


def applock_mode(db: DatabaseSession, principal: object, resource: object, owner: object) -> str:
    """APPLOCK_MODE(principal, resource, owner): the mode of the session's lock on the resource, or 'NoLock'."""
    _principal_is_valid(principal)
    name, lock_owner = _resource(resource), _owner(owner)
    if name is None or lock_owner is None:
        raise ProcedureError(f"APPLOCK_MODE: {resource!r} owned by {owner!r} is not a valid lock.")
    locks = getattr(db, "application_locks", None)
    held = None if locks is None or lock_owner != SESSION_OWNER else locks.held.get(name)
    return NO_LOCK if held is None else MODE_NAMES[held.mode]


def _session_applock_mode(db: DatabaseSession) -> tuple[str, int, Callable[..., Any]]:
    session = weakref.ref(db)  # the function lives in the session's connection: no cycle through it

    def mode(principal: object, resource: object, owner: object) -> str:
        held_by = session()
        return NO_LOCK if held_by is None else applock_mode(held_by, principal, resource, owner)

    return "APPLOCK_MODE", 3, mode


use_session_function(_session_applock_mode)
