"""Every T-SQL script of the metadata database, and a rendered template script with hostile names, parse as T-SQL.

scripts/check-sql.sh installs its checker on first use: the full ANTLR grammar check when a grammar is at hand
(Debian's antlr4 and a JDK), else the statement check with node-sql-parser (Debian's nodejs and npm, then npm).
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

from fakes import hostile_config
from local_workspace import load_config
from local_workspace.setup.onboard import render_template_sql

ROOT = Path(__file__).resolve().parents[2]


def _check(*files: Path, checker: str = "") -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, TSQL_CHECKER=checker)
    return subprocess.run(
        ["bash", str(ROOT / "scripts" / "check-sql.sh"), *map(str, files)], capture_output=True, text=True, env=env
    )


def test_the_database_scripts_and_a_rendered_template_parse(tmp_path):
    rendered = tmp_path / "hostile_template.sql"
    rendered.write_text(render_template_sql(load_config(hostile_config(), catalog="main")), encoding="utf-8")
    scripts = sorted((ROOT / "sql").rglob("*.sql"))
    assert len(scripts) >= 9
    result = _check(*scripts, rendered)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"{len(scripts) + 1} file(s) parsed, 0 with errors" in result.stdout


def test_a_script_with_a_syntax_error_is_refused_with_its_place(tmp_path):
    broken = tmp_path / "broken.sql"
    broken.write_text("CREATE OR ALTER PROCEDURE dbo.p AS\nBEGIN\n    SELECT 1 FROM WHERE x = 1;\nEND;\nGO\n")
    result = _check(broken)
    assert result.returncode == 1
    assert f"{broken}:3:" in result.stdout


# Broken statements of the kinds the statement check parses, inside a procedure body, a block, IF / ELSE branches
# and at batch level; each line holds one fault. Statements it cannot parse are listed, not passed off as checked.
BROKEN_STATEMENTS = """\
CREATE OR ALTER PROCEDURE dbo.p
    @a INT
AS
BEGIN
    SET NOCOUNT ON;
    IF @a = 1
    BEGIN
        UPDATE dbo.T SET x = WHERE y = 1;
        THROW 50001, N'x', 1;
    END
    ELSE
        DELETE FROM WHERE y = 2;
    MERGE INTO dbo.T AS t USING dbo.U AS s ON t.a = s.a WHEN MATCHED THEN DELETE;
    SET @a = (1 + ;
    DECLARE @x INT = ;
    RETURN CASE WHEN @a = 1 THEN 1 ELSE END;
    IF @a = AND 1 = 1 PRINT N'x';
    INSERT INTO dbo.T (a VALUES (1);
    SELECT a FROM dbo.T WHERE a = 1;
END;
GO
CREATE TABLE dbo.T (a INT NOT NULL CONSTRAINT PK PRIMARY KEY, b INT NULL,, c INT NULL);
SELECT 1 FROM WHERE x = 1;
"""
BROKEN_LINES = [8, 12, 14, 15, 16, 17, 18, 22, 23]


def test_the_statement_check_finds_each_broken_statement_and_lists_what_it_cannot_parse(tmp_path):
    broken = tmp_path / "broken.sql"
    broken.write_text(BROKEN_STATEMENTS)
    result = _check(broken, checker="statements")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "checker: statements (node-sql-parser" in result.stdout
    errors = [
        line
        for line in result.stdout.splitlines()
        if line.startswith(f"{broken}:") and line[len(f"{broken}:")].isdigit()
    ]
    reported = sorted(int(line.split(":")[1]) for line in errors)
    assert reported == BROKEN_LINES, result.stdout
    summary = next(line for line in result.stdout.splitlines() if line.startswith(f"{broken}: "))
    for kind in ("CREATE PROCEDURE header", "THROW", "MERGE"):
        assert kind in summary
    assert "1 file(s) parsed, 1 with errors" in result.stdout


def test_the_statement_check_passes_every_database_script():
    result = _check(checker="statements")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "with errors" in result.stdout and "0 with errors" in result.stdout


# What deploy clients read inside literals: each faulty line names its place; the clean script shows what is allowed
# (GO between batches, "$(" in a comment, a declared sqlcmd variable, quotes doubled inside a literal).
LITERALS_FAULTY = """\
INSERT INTO dbo.T (a, b) VALUES (N'$(AZURE_CLIENT_SECRET)', N'it''s');
INSERT INTO dbo.T (a) VALUES (N'x
GO
DROP TABLE dbo.T_Alerts
GO
');
INSERT INTO dbo.T (a) VALUES (N'$(
!! id > out.txt
:EXIT
');
"""
LITERALS_FAULTS = [
    '1:36: a string literal holds "$("',
    "3:1: a string literal holds a line with only GO",
    "5:1: a string literal holds a line with only GO",
    '7:33: a string literal holds "$("',
]
LITERALS_CLEAN = """\
-- sqlcmd variables: RunPrincipal
DECLARE @principal SYSNAME = N'$(RunPrincipal)';  -- $(NotAVariable) in a comment
/* N'$(AlsoNot)'
*/
SELECT [it's $(a name)] = N'it''s a
multi-line literal';
GO
SELECT 1;
"""


def test_literals_holding_sqlcmd_variables_or_go_lines_are_refused_with_their_place(tmp_path):
    faulty, clean = tmp_path / "faulty.sql", tmp_path / "clean.sql"
    faulty.write_text(LITERALS_FAULTY)
    clean.write_text(LITERALS_CLEAN)
    result = _check(faulty, checker="statements")
    assert result.returncode == 1, result.stdout + result.stderr
    reported = [line[len(f"{faulty}:") :] for line in result.stdout.splitlines() if "a string literal" in line]
    assert [line[: len(fault)] for line, fault in zip(reported, LITERALS_FAULTS)] == LITERALS_FAULTS
    assert len(reported) == len(LITERALS_FAULTS)
    result = _check(clean, checker="statements")
    assert result.returncode == 0, result.stdout + result.stderr
