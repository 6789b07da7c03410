"""The table of procedure behaviours in sql/README.md, run row by row against the local metadata database
(SQLite, whose procedures are the reference the T-SQL follows) and against sql/ deployed on the local T-SQL
engine (skipped when the engine is not running: scripts/tsql-engine.sh start).
"""

from __future__ import annotations

import re
from pathlib import Path

import pytest

from local_workspace import MetadataDatabase, load_config
from local_workspace.database import StatementError
from local_workspace.database.tds import EngineDatabase
from local_workspace.setup.seeding import seed_database

README = Path(__file__).resolve().parents[2] / "sql" / "README.md"

TEMPLATE_7 = {
    "catalog": "main",
    "templates": [
        {
            "fnt_id": 7,
            "source_system": "crm",
            "file_template": "orders_",
            "file_type": "csv",
            "frequency": {"value": 1, "unit": "hr"},
            "fv_needed": True,
            "attributes": [
                {"name": "size", "datatype": "int", "validation_type": "gt_0"},
                {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
            ],
        }
    ],
}


def behaviour_rows() -> list[dict[str, str]]:
    text = README.read_text(encoding="utf-8")
    table = text.split("<!-- behaviours: start -->")[1].split("<!-- behaviours: end -->")[0]
    lines = [line for line in table.strip().splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    rows = []
    for line in lines[2:]:
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        assert len(cells) == len(header), line
        rows.append(dict(zip(header, cells)))
    return rows


def _code(cell: str) -> str:
    match = re.fullmatch(r"`(.*)`", cell)
    assert match, f"not a code cell: {cell}"
    return match.group(1)


def _shown(value: object) -> str:
    """A value as the table writes it; a BIT reads as 1 or 0 (as the driver's getString gives it)."""
    if isinstance(value, bool):
        return str(int(value))
    return "NULL" if value is None else str(value)


def _check_result(row: dict[str, str], outcome: object) -> None:
    expected = row["result"]
    if expected.startswith("error: "):
        assert isinstance(outcome, StatementError), f"{row['call']} should fail, gave {outcome}"
        assert expected[len("error: ") :] in str(outcome)
        return
    assert not isinstance(outcome, Exception), f"{row['call']} failed: {outcome}"
    if expected == "none":
        assert outcome is None
        return
    if expected == "no rows":
        assert outcome is not None and outcome.rows == ()
        return
    columns_text, values_text = expected.split(": ", 1)
    columns = [c.strip() for c in columns_text.split(",")]
    wanted = [[v.strip() for v in row_text.split(",")] for row_text in values_text.split(";")]
    got = [[_shown(row_dict[c]) for c in columns] for row_dict in outcome.as_dicts()]
    assert got == wanted


@pytest.fixture
def seeded_database(tmp_path, database_engine):
    """A metadata database holding the two standard layers and template 7, on each database engine."""
    if database_engine == "tsql-engine":
        db: MetadataDatabase = EngineDatabase(tmp_path / "metadata.tsql-engine")
    else:
        db = MetadataDatabase(tmp_path / "metadata.sqlite")
    config = load_config(TEMPLATE_7)
    seed_database(db, config.layers, config.templates)
    yield db
    if isinstance(db, EngineDatabase):
        db.drop()


def test_every_procedure_behaves_as_the_table_says(seeded_database):
    db = seeded_database
    previous_call = ""
    rows = behaviour_rows()
    assert len({row["procedure"] for row in rows}) == 11
    with db.session() as session:
        for row in rows:
            call = previous_call if row["call"] == "the same call again" else _code(row["call"])
            previous_call = call
            try:
                outcome: object = session.run_statement(call)
            except StatementError as err:
                outcome = err
            _check_result(row, outcome)
            if row["check"]:
                (value,) = db.query(_code(row["check"]))[0].values()
                assert _shown(value) == row["value"], f"after {call}: {row['check']}"
