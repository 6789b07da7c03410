"""Template onboarding: the template file seeds a local workspace and renders T-SQL that carries the same values."""

from __future__ import annotations

import copy
import re

import pytest

from local_workspace import ConfigError, create_workspace, load_config
from local_workspace.setup.onboard import render_template_sql
from fakes import EXAMPLE, HOSTILE_NAME, example, hostile_config
from lw_helpers import unique_catalog


def _literals(script: str) -> list[str]:
    """The N'...' literals of a script, unescaped."""
    return [m.replace("''", "'") for m in re.findall(r"N'((?:[^']|'')*)'", script)]


def test_the_example_seeds_a_local_workspace_that_answers_as_the_file_says(tmp_path):
    workspace = create_workspace(tmp_path / "ws", catalog=unique_catalog(), config=EXAMPLE)
    try:
        rows = workspace.metadata.query(
            "SELECT Source_System, File_Template, Batch_Size, Is_Hierarchy, IS_IOT, FV_Needed "
            "FROM T_META_File_Standard_Schema WHERE FNT_Id = 7"
        )
        assert rows == [
            {
                "Source_System": "crm",
                "File_Template": "orders_",
                "Batch_Size": 500,
                "Is_Hierarchy": "False",
                "IS_IOT": "False",
                "FV_Needed": 1,
            }
        ]
        with workspace.metadata.session() as session:
            mapped = session.run_statement("EXEC dbo.sp_get_mapped_attributes @fnt_id = 7").as_dicts()
        assert [(m["File_Attribute_Name"], m["Validtion_Needed"], m["Validation_Type"]) for m in mapped] == [
            ("size", 1, "gt_0"),
            ("filetype", 1, "Within_domain"),
            ("createdtime", 0, None),
        ]
    finally:
        workspace.destroy()


def test_every_value_reaches_the_script_as_one_escaped_literal():
    config = load_config(hostile_config(), catalog="main")
    script = render_template_sql(config)
    literals = set(_literals(script))
    for value in (HOSTILE_NAME, "it's_", "p'1", "--f", "main/raw/o'brien/{sourcesystem}", "gt_0", "csv"):
        assert value in literals
    # Outside the literals only the script's own text remains: no piece of a value leaks out.
    outside = re.sub(r"N'(?:[^']|'')*'", "N''", script)
    for piece in ("DROP", "brien", "注文", "p'1", "--f"):
        assert piece not in outside


def test_rendering_twice_gives_the_same_script():
    config = load_config(example())
    assert render_template_sql(config) == render_template_sql(config)


def _edit(path: str, value):
    def apply(data: dict) -> dict:
        data = copy.deepcopy(data)
        target = data
        *parents, last = path.split(".")
        for key in parents:
            target = target[int(key)] if key.isdigit() else target[key]
        target[last] = value
        return data

    return apply


@pytest.mark.parametrize(
    "edit, message",
    [
        (_edit("templates.0.attributes.0.validation_type", "GT_0"), "validation_type 'GT_0'"),
        (_edit("templates.0.attributes.0.name", "colour"), "attribute 'colour' is not one the run extracts"),
        (_edit("templates.0.attributes", [{"name": "size"}]), "fv_needed is true but no attribute"),
        (_edit("templates.0.attributes.1.name", "size"), "an attribute is listed twice"),
        (_edit("templates.0.fnt_id", 0), "fnt_id must be 1 or more"),
        (_edit("templates.0.batch_size", -1), "batch_size must be 0"),
        (_edit("layers.1.Suspense_File_Path", None), "Bronze layer with"),
    ],
)
def test_a_template_file_the_run_would_trip_over_is_refused(edit, message):
    config = load_config(edit(example()))
    with pytest.raises(ConfigError, match=re.escape(message)):
        render_template_sql(config)
