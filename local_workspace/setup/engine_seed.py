"""The metadata database of a workspace on the local T-SQL engine, seeded as template onboarding writes it."""

from __future__ import annotations

from typing import Any, Iterable

from ..database.tds import EngineDatabase
from .onboard import _layer_sql, _template_sql, sql_int, sql_text


def seed_sql(layers: Iterable[Any], templates: Iterable[Any], attribute_names: Iterable[str]) -> str:
    """The T-SQL that adds layers and templates as template onboarding writes them, after adding any
    attribute name the database does not know yet (as the SQLite seed does)."""
    templates = list(templates)
    lines = ["SET NOCOUNT ON;", "SET XACT_ABORT ON;", "BEGIN TRANSACTION;"]
    lines.append(
        "DECLARE @layer_id INT, @type_id INT, @attribute_id INT, @others NVARCHAR(MAX), @message NVARCHAR(2048);"
    )
    for name in dict.fromkeys(attribute_names):
        literal = sql_text(name)
        lines.append(
            f"IF NOT EXISTS (SELECT 1 FROM dbo.T_MST_File_Attribute WHERE File_Attribute_Name = {literal})"
            f" INSERT INTO dbo.T_MST_File_Attribute (File_Attribute_Name) VALUES ({literal});"
        )
    file_ids = [sql_int(template.fnt_id) for template in templates]
    lines.extend(_layer_sql(layer, file_ids) for layer in layers)
    lines.extend(_template_sql(template) for template in templates)
    lines.append("COMMIT TRANSACTION;")
    return "\n".join(lines) + "\n"


def seed_engine_database(db: EngineDatabase, layers: Iterable[Any], templates: Iterable[Any]) -> None:
    """Makes a workspace's metadata database on the engine with its layers and templates."""
    templates = list(templates)
    db.create(seed_sql(layers, templates, (a.name for t in templates for a in t.attributes)))


def add_engine_templates(db: EngineDatabase, templates: Iterable[Any]) -> None:
    templates = list(templates)
    db.execute(seed_sql((), templates, (a.name for t in templates for a in t.attributes)))
