"""Every T-SQL script of the metadata database, and a rendered template script with hostile names, parse as T-SQL.

scripts/check-sql.sh installs its parser on first use (Debian's antlr4 and a JDK).
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "local_workspace"))

from test_ws_onboarding import hostile_config  # noqa: E402

from local_workspace import load_config  # noqa: E402
from local_workspace.onboard import render_template_sql  # noqa: E402


def _check(*files: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["bash", str(ROOT / "scripts" / "check-sql.sh"), *map(str, files)], capture_output=True, text=True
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
