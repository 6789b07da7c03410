"""Application locks of the local metadata database: sp_getapplock and sp_releaseapplock as SQL Server has them."""

from __future__ import annotations

import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

from local_workspace.database import MetadataDatabase, StatementError


def get(resource="r", mode="Exclusive", owner="Session", timeout=0, principal=None):
    extra = "" if principal is None else f", @DbPrincipal = '{principal}'"
    owner_part = "" if owner is None else f", @LockOwner = '{owner}'"
    return (
        f"DECLARE @result int; EXEC @result = sp_getapplock @Resource = N'{resource}', @LockMode = '{mode}'"
        f"{owner_part}, @LockTimeout = {timeout}{extra}; SELECT @result AS result"
    )


def release(resource="r", owner="Session"):
    return (
        f"DECLARE @result int; EXEC @result = sp_releaseapplock @Resource = N'{resource}', @LockOwner = '{owner}';"
        " SELECT @result AS result"
    )


def code(session, text):
    table = session.run_statement(text)
    assert table.columns == ("result",)
    ((value,),) = table.rows
    return value


@pytest.fixture
def db(tmp_path):
    return MetadataDatabase(tmp_path / "metadata.db")


@pytest.fixture
def sessions(db):
    opened = []

    def open_session():
        opened.append(db.session())
        return opened[-1]

    yield open_session
    for session in opened:
        session.close()


# (statements of session a, then of session b, in turn) -> the codes each returns
@pytest.mark.parametrize(
    "steps, codes",
    [
        ([("a", get()), ("b", get())], [0, -1]),  # exclusive: a second session is refused at once
        ([("a", get(mode="Shared")), ("b", get(mode="Shared"))], [0, 0]),  # shared locks go together
        ([("a", get(mode="Shared")), ("b", get())], [0, -1]),
        ([("a", get()), ("b", get(mode="Shared"))], [0, -1]),
        ([("a", get()), ("b", get(resource="R"))], [0, 0]),  # names are compared exactly, case included
        ([("a", get()), ("a", get()), ("a", release()), ("b", get())], [0, 0, 0, -1]),  # each grant needs a release
        ([("a", get()), ("a", release()), ("b", get())], [0, 0, 0]),
        ([("a", get()), ("b", get(timeout=30))], [0, -1]),  # a wait that ends without the lock
        ([("a", release())], [-999]),  # not held
        ([("a", get(owner="Transaction"))], [-999]),  # no transaction is open between statements
        ([("a", get(owner=None))], [-999]),  # the default owner is the transaction
        ([("a", get(owner="Nobody"))], [-999]),
        ([("a", get(mode="Loud"))], [-999]),
        ([("a", get(resource=""))], [-999]),
        ([("a", get(resource="x" * 256))], [-999]),
        ([("a", get(timeout=-2))], [-999]),
        ([("a", get(principal="public"))], [0]),
    ],
)
def test_lock_codes(sessions, steps, codes):
    by_name = {"a": sessions(), "b": sessions()}
    assert [code(by_name[who], text) for who, text in steps] == codes


@pytest.mark.parametrize(
    "text",
    [get(mode="Update"), get(mode="IntentExclusive"), get(principal="db_owner")],
)
def test_what_is_not_implemented_is_refused_loudly(sessions, text):
    with pytest.raises(StatementError, match="sp_getapplock|DbPrincipal"):
        sessions().run_statement(text)


def test_a_mode_change_of_a_held_lock_is_refused_loudly(sessions):
    session = sessions()
    assert code(session, get()) == 0
    with pytest.raises(StatementError, match="does not change a held lock's mode"):
        session.run_statement(get(mode="Shared"))


def test_a_lock_goes_with_its_session_and_a_waiter_gets_it_after_the_wait(sessions):
    a, b = sessions(), sessions()
    assert code(a, get()) == 0
    a.close()
    assert code(b, get()) == 0
    c = sessions()
    release_soon = threading.Timer(0.2, lambda: b.run_statement(release()))
    release_soon.start()
    assert code(c, get(timeout=-1)) == 1  # granted after waiting for b to release it
    release_soon.join()


HOLDER = textwrap.dedent(
    """
    import sys, time
    sys.path.insert(0, {root!r})
    from local_workspace.database import MetadataDatabase
    session = MetadataDatabase({path!r}).session()
    print(session.run_statement({text!r}).rows[0][0], flush=True)
    time.sleep(600)
    """
)


def test_a_killed_holders_lock_is_released_and_other_processes_are_refused_until_then(db, sessions):
    root = str(Path(__file__).resolve().parents[2])
    script = HOLDER.format(root=root, path=str(db.path), text=get())
    with subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True) as holder:
        try:
            assert holder.stdout.readline().strip() == "0"
            session = sessions()
            assert code(session, get()) == -1
        finally:
            holder.kill()
    assert code(session, get()) == 0


@pytest.mark.parametrize(
    "text, problem",
    [
        ("DECLARE @r int; EXEC @s = sp_getapplock @Resource = N'r', @LockMode = 'Shared'; SELECT @r", "only batch"),
        ("DECLARE @r int; EXEC @r = sp_getapplock @Resource = N'r', @LockMode = 'Shared'; SELECT @x", "SELECT @r"),
        ("DECLARE @r int; EXEC @r = sp_get_filepickuptime @fntid = '1'; SELECT @r AS s", "returns rows"),
    ],
)
def test_a_status_batch_is_read_as_sql_server_writes_it(sessions, text, problem):
    with pytest.raises(StatementError, match=problem):
        sessions().run_statement(text)


def mode(session, resource="r", owner="Session"):
    table = session.run_statement(f"SELECT APPLOCK_MODE('public', N'{resource}', '{owner}') AS mode")
    ((value,),) = table.rows
    return value


def test_applock_mode_says_how_this_session_holds_a_lock(sessions):
    a, b = sessions(), sessions()
    assert (mode(a), code(a, get()), mode(a), mode(b)) == ("NoLock", 0, "Exclusive", "NoLock")  # a's, not b's
    assert (mode(a, resource="R"), mode(a, owner="Transaction")) == ("NoLock", "NoLock")
    assert (code(b, get(resource="s", mode="Shared")), mode(b, resource="s")) == (0, "Shared")
    assert (code(a, release()), mode(a)) == (0, "NoLock")  # released
    assert code(a, get()) == 0
    a.close()
    assert (code(b, get()), mode(b)) == (0, "Exclusive")  # a lock goes with its session
