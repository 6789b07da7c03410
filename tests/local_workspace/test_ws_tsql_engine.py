"""The local T-SQL engine (scripts/tsql-engine.sh) as a metadata database: sql/ deployed for it, the run's
statements as it reads them, and the engine's own departures from Azure SQL (docs/local_workspace.md lists
them). Tests that need the engine are skipped, saying why, when it is not running."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest

from fakes import run, template
from local_workspace.database import StatementError

ROOT = Path(__file__).resolve().parents[2]
GO = re.compile(r"^[ \t]*GO[ \t]*$", re.IGNORECASE | re.MULTILINE)


def _deploy(*arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(["bash", str(ROOT / "scripts" / "sql-deploy.sh"), *arguments], capture_output=True, text=True)


def _batches(script: str) -> list[str]:
    return [batch.strip() for batch in GO.split(script) if batch.strip()]


def _code_lines(batch: str) -> list[str]:
    return [line for line in batch.splitlines() if line.strip() and not line.strip().startswith("--")]


# --- sql/ for the engine ----------------------------------------------------------------


def test_the_engine_target_drops_and_creates_what_azure_sql_creates_or_alters():
    shipped, engine = _deploy(), _deploy("--target", "tsql-engine")
    assert shipped.returncode == engine.returncode == 0, shipped.stderr + engine.stderr
    created = re.findall(r"CREATE OR ALTER (PROCEDURE|VIEW|FUNCTION) (\S+)", shipped.stdout)
    assert len(created) >= 15
    assert "CREATE OR ALTER" not in engine.stdout
    batches = _batches(engine.stdout)
    for kind, name in created:
        # Its drop is a batch of its own, and the next batch starts by creating it (T-SQL wants CREATE first).
        drop = batches.index(next(b for b in batches if _code_lines(b) == [f"DROP {kind} IF EXISTS {name};"]))
        assert _code_lines(batches[drop + 1])[0].startswith(f"CREATE {kind} {name}")
    # Everything else is as shipped.
    assert re.sub(r"DROP \w+ IF EXISTS \S+;\nGO\n", "", engine.stdout) == shipped.stdout.replace(
        "CREATE OR ALTER ", "CREATE "
    )


@pytest.mark.parametrize("arguments", [("--target", "sqlserver"), ("--target",), ("--bogus",)])
def test_the_deploy_script_refuses_an_unknown_target_or_argument(arguments):
    done = _deploy(*arguments)
    assert done.returncode == 2 and done.stdout == ""
    assert "sql-deploy:" in done.stderr


# --- the run's statements as the engine reads them --------------------------------------

# A quoted literal (its doubled quotes inside); a call of a procedure whose name is qualified by a schema and is
# itself unbracketed, with its parameter list up to the statement's end; a parameter whose value is a bare word.
_LITERAL = re.compile(r"N?'(?:[^']|'')*'")
_UNBRACKETED_QUALIFIED_CALL = re.compile(
    r"\bEXEC(?:UTE)?\s+(?:@\w+\s*=\s*)?(?:\[[^\]]*\]|\w+)\s*\.\s*\w+\b(?P<arguments>[^;]*)", re.IGNORECASE
)
_BARE_WORD_VALUE = re.compile(r"@\w+\s*=\s*(?!NULL\b)([A-Za-z_]\w*)", re.IGNORECASE)


def bare_word_after_unbracketed_qualified_name(statement: str) -> str | None:
    """The bare-word value of a call the engine misreads (`EXEC dbo.sp_x @p = None` takes None for a column)."""
    for call in _UNBRACKETED_QUALIFIED_CALL.finditer(_LITERAL.sub("''", statement)):
        word = _BARE_WORD_VALUE.search(call.group("arguments"))
        if word:
            return word.group(1)
    return None


@pytest.mark.parametrize(
    "statement, misread",
    [
        ("EXEC dbo.sp_x @p = None", "None"),
        ("exec dbo.sp_x @a = 'None', @p = True", "True"),
        ("DECLARE @r int; EXEC @r = dbo.sp_x @p = None; SELECT @r AS r", "None"),
        ("EXEC [dbo].sp_x @p = None", "None"),
        ("EXEC dbo.[sp_x] @p = None; EXEC dbo.sp_y @q = 'None'", None),
        ("EXEC dbo.[sp_x] @p = None", None),
        ("EXEC [dbo].[sp_x] @p = None", None),
        ("EXEC sp_x @p = None", None),
        ("EXEC dbo.sp_x @p = 'a = b', @q = N'it''s @r = x'", None),
        ("EXEC dbo.sp_x @p = NULL, @q = 7", None),
    ],
)
def test_the_misread_form_is_recognised(statement, misread):
    assert bare_word_after_unbracketed_qualified_name(statement) == misread


def test_a_whole_run_never_sends_a_bare_word_after_an_unbracketed_qualified_procedure_name(workspace):
    """The engine reads such a value as a column, where SQL Server passes it as text; the run's statements
    stay as they are, so none of them may take that form."""
    ws = workspace(template(7), template(12, hierarchy=True))
    sent: list[str] = []
    check = ws.faults.check_statement

    def record(text: str, *args: str) -> None:
        sent.append(text)
        check(text, *args)

    ws.faults.check_statement = record  # type: ignore[method-assign]
    ws.land_file(7, "orders_001.csv", "id\n1\n")
    ws.land_file(7, "orders_002.csv", "")  # an Error file and its alert
    ws.land_file(12, "orders_003.csv", "id\n3\n", hours_ago=1)
    run(ws, 7)
    run(ws, 12, hierarchy="True")

    calls = [text for text in sent if re.search(r"\bEXEC", text, re.IGNORECASE)]
    # The run does send bare words (None, True), and calls under unbracketed schema-qualified names.
    assert any(_BARE_WORD_VALUE.search(_LITERAL.sub("''", text)) for text in calls)
    assert any(_UNBRACKETED_QUALIFIED_CALL.search(_LITERAL.sub("''", text)) for text in calls)
    assert [text for text in calls if bare_word_after_unbracketed_qualified_name(text)] == []


def test_the_demo_refuses_a_workspace_whose_database_is_elsewhere(tmp_path, capsys):
    from fakes import unique_catalog
    from local_workspace.cli import main
    from local_workspace.demo import open_or_create_demo

    folder = tmp_path / "demo"
    workspace = open_or_create_demo(folder, unique_catalog())
    try:
        assert main(["demo", "--folder", str(folder), "--database", "tsql-engine"]) == 2
    finally:
        workspace.destroy()
    error = capsys.readouterr().err
    assert f"the demo workspace {folder.resolve()} keeps its metadata database in sqlite, not tsql-engine" in error


# --- on the engine ----------------------------------------------------------------------


@pytest.fixture(scope="module")
def engine_database(tmp_path_factory, tsql_engine):
    """An empty database of sql/ deployed on the engine (skipped when the engine is not running)."""
    from local_workspace.database.tds import EngineDatabase

    db = EngineDatabase(tmp_path_factory.mktemp("engine") / "metadata.tsql-engine")
    db.create("")
    yield db
    db.drop()


def test_the_engine_misreads_a_bare_word_after_an_unbracketed_qualified_name(engine_database):
    """Depends on an engine departure from SQL Server (docs/local_workspace.md): the forms the run sends work."""
    with engine_database.session() as session:
        session.run("CREATE PROCEDURE dbo.sp_mp_echo @p NVARCHAR(20) AS SELECT @p AS p")
        try:
            for form in (
                "EXEC dbo.[sp_mp_echo] @p = None",
                "EXEC sp_mp_echo @p = None",
                "EXEC dbo.sp_mp_echo @p = 'None'",
            ):
                assert session.run_statement(form).rows == (("None",),), form
            with pytest.raises(StatementError, match="(?i)column"):
                session.run_statement("EXEC dbo.sp_mp_echo @p = None")
        finally:
            session.run("DROP PROCEDURE dbo.sp_mp_echo")


def test_the_engine_returns_a_procedures_error_number_and_message(engine_database):
    with engine_database.session() as session:
        with pytest.raises(StatementError) as raised:
            session.run_statement("EXEC dbo.sp_get_mapped_attributes @fnt_id = 'seven'")
    assert 50001 <= raised.value.number <= 50003
    assert "@fnt_id must be a whole number" in str(raised.value)
    assert "DB-Lib" not in str(raised.value)


def test_the_one_run_per_template_lock_holds_across_sessions_on_the_engine(engine_database):
    """Depends on an engine departure: a lock another session holds gives -999 here, -1 on SQL Server; the run
    reads any result below 0 as "held"."""
    take = (
        "DECLARE @result int; EXEC @result = sp_getapplock @Resource = N'my_package.intake/7', "
        "@LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @result AS result"
    )
    with engine_database.session() as first, engine_database.session() as second:
        assert first.run_statement(take).rows[0][0] in (0, 1)
        assert second.run_statement(take).rows[0][0] < 0
        first.run("EXEC sp_releaseapplock @Resource = N'my_package.intake/7', @LockOwner = 'Session'")
        assert second.run_statement(take).rows[0][0] in (0, 1)
