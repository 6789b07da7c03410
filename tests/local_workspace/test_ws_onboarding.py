"""Template onboarding: the template file seeds a local workspace and renders T-SQL that carries the same values."""

from __future__ import annotations

import copy
import json
import re

import pytest

import yaml

from local_workspace import ConfigError, create_workspace, load_config
from local_workspace.cli import main
from local_workspace.setup.onboard import render_job_yaml, render_template_sql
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


# ---------------------------------------------------------------- strict template files


def _file(tmp_path: Path, text: str) -> Path:
    path = tmp_path / "template.json"
    path.write_text(text, encoding="utf-8")
    return path


def _edited(*edits) -> str:
    data = example()
    for edit in edits:
        data = edit(data)
    return json.dumps(data)


EXAMPLE_TEXT = EXAMPLE.read_text(encoding="utf-8")

# (template file text, what the error says): each refused alike by check, render and job, nothing printed.
BAD_FILES = [
    ("[]", "the top level must be an object, not a list"),
    ("null", "the top level must be an object, not null"),
    ('"main"', "the top level must be an object, not a text"),
    ("{", "is not valid JSON"),
    ('{"catalog": NaN}', "NaN is not JSON"),
    ('{"catalog": "main", "catalog": "finance"}', "the top level gives the key 'catalog' twice"),
    (
        EXAMPLE_TEXT.replace('"fv_needed"', '"fv_neded"'),
        "templates[0] has the unknown key 'fv_neded'; did you mean 'fv_needed'?",
    ),
    (
        EXAMPLE_TEXT.replace('"validation_type": "gt_0"', '"validation_typ": "gt_0"'),
        "templates[0].attributes[0] has the unknown key 'validation_typ'; did you mean 'validation_type'?",
    ),
    (EXAMPLE_TEXT.replace('"fnt_id": 7', '"fnt_id": 7' + "0" * 5000), "is too large for any column"),
    (EXAMPLE_TEXT.replace('"fnt_id": 7', '"fnt_id": 1e999'), "is too large for any column"),
    (EXAMPLE_TEXT.replace('"fnt_id": 7', '"fnt_id": 7.5'), "templates[0].fnt_id must be a whole number, not a decimal"),
    (
        EXAMPLE_TEXT.replace('"batch_size": 500', '"batch_size": "500"'),
        "templates[0].batch_size must be a whole number",
    ),
    (_edited(lambda d: {**d, "layers": {"name": "Landing"}}), "layers must be a list of objects, not an object"),
    (_edited(_edit("templates", {"fnt_id": 7})), "templates must be a list of objects, not an object"),
    (_edited(_edit("templates.0.fnt_id", 2**31)), "fnt_id must be 1 or more, up to 2147483647"),
    (_edited(_edit("templates.0.batch_size", 2**31)), "batch_size must be 0 (meaning 10) or more, up to 2147483647"),
    (
        _edited(_edit("templates.0.source_system", "s" * 201)),
        "source_system is 201 characters long; its column holds at most 200",
    ),
    (_edited(_edit("templates.0.file_template", "注" * 401)), "file_template is 401 characters long"),
    (_edited(_edit("templates.0.file_template", "😀" * 201)), "file_template is 402 characters long"),
    (
        _edited(_edit("templates.0.frequency", {"value": 1, "unit": "fortnight"})),
        "frequency.unit 'fortnight' is not one",
    ),
    (_edited(_edit("templates.0.frequency", {"value": -1, "unit": "hr"})), "frequency.value must be 0 or more"),
    (_edited(_edit("templates.0.attributes.2.datatype", "blob")), "has the datatype 'blob'; choose one of int"),
    (
        _edited(_edit("templates.0.attributes.0.validation_type", "within_dim")),
        "attribute 'size' cannot be checked with 'within_dim', which judges videodimension; for size use gt_0",
    ),
    (_edited(_edit("templates.0.file_template", "../x")), "file_template '../x' would climb out of its folder"),
    (_edited(_edit("layers.0.Landing_Path", "{catalog}/../x")), "Landing_Path 'main/../x' climbs out of its folder"),
    (_edited(_edit("layers.0.name", "landing ")), "a layer name must not be empty or begin or end with a blank"),
    (
        _edited(lambda d: {**d, "layers": d["layers"] + [{"name": "LANDING", "Landing_Path": "{catalog}/x"}]}),
        "layers 'Landing' and 'LANDING' are one layer to the database",
    ),
    (
        _edited(_edit("templates.0.source_system", "\ud800")),
        "templates[0].source_system holds U+D800 (a lone surrogate) at position 0",
    ),
    (
        _edited(_edit("templates.0.file_type", "c\x1b[31msv")),
        "templates[0].file_type holds U+001B (ESCAPE) at position 1",
    ),
]


@pytest.mark.parametrize("text, says", BAD_FILES)
def test_a_bad_template_file_is_refused_by_name_and_nothing_is_rendered(tmp_path, capsys, text, says):
    path = _file(tmp_path, text)
    for how in ("check", "render", "job"):
        assert main(["template", how, str(path)]) == 2
        out, err = capsys.readouterr()
        assert out == ""
        assert says in err, err
        assert "\x1b" not in err  # no escape reaches the terminal raw
        assert err.count("\n") == 1


def _go_batches(script: str) -> list[str]:
    """How a GO splitter that ignores quotes cuts a script: at every line holding only GO."""
    return re.split(r"^[ \t]*GO[ \t]*(?:\d+)?[ \t]*$", script, flags=re.M | re.I)


def _sqlcmd_reads_as_written(script: str) -> bool:
    """sqlcmd (without -x) acts on $(...) anywhere and on a line starting with : or !! (its commands)."""
    return "$(" not in script and not re.search(r"^[ \t]*(?::|!!)", script, re.M)


# Hostile values, each given as the source system, the prefix and the IoT folder name: refused with the reason
# named (None: rendered, and read back as written by sqlcmd, a GO splitter and the bundle tool).
HOSTILE_VALUES = [
    ("x\nGO\nDROP TABLE dbo.T_Alerts\nGO\n", "U+000A (LINE FEED) at position 1"),
    ("$(\n!! id > out.txt\n:EXIT\n", "U+000A (LINE FEED) at position 2"),
    ("$(AZURE_CLIENT_SECRET)", "'$(' at position 0, which would be read as a sqlcmd variable"),
    ("orders_${var.wheel}", "'${' at position 7, which would be read as a bundle reference"),
    ("a\rGO", "U+000D (CARRIAGE RETURN) at position 1"),
    ("a\x85b", "U+0085 (NEXT LINE) at position 1"),
    ("a\u2028b", "U+2028 (LINE SEPARATOR) at position 1"),
    ("a\x7fb", "U+007F (DELETE) at position 1"),
    ("a\x00b", "U+0000 (NUL) at position 1"),
    ("a\x9b31m", "U+009B"),
    ("tab\there", "U+0009 (TAB) at position 3"),
    ("x'); DROP TABLE T_File_Info;-- GO", None),
    ("GO", None),
    (":r /etc/passwd", None),
    ("!! id", None),
    ("$ (x) $x {x} $", None),
    ("/* open comment", None),
    ('"]} #: &a *b |', None),
    ("it's_注文_😀", None),
]


@pytest.mark.parametrize("value, refused", HOSTILE_VALUES)
def test_a_hostile_value_is_refused_by_name_or_read_back_as_written_by_every_client(tmp_path, capsys, value, refused):
    data = example()
    template = data["templates"][0]
    template["source_system"] = template["file_template"] = value
    template["iot"] = {"partition_name": "p", "folder_name": value}
    path = _file(tmp_path, json.dumps(data))
    if refused:
        for how in ("check", "render", "job"):
            assert main(["template", how, str(path)]) == 2
            out, err = capsys.readouterr()
            assert out == "" and f"templates[0].source_system holds {refused}" in err, err
        return
    assert main(["template", "render", str(path)]) == 0
    script = capsys.readouterr().out
    assert len(_go_batches(script)) == 1
    assert _sqlcmd_reads_as_written(script)
    # source system, prefix and IoT folder, in the update and in the insert: each one whole literal
    assert _literals(script).count(value) == 6
    assert main(["template", "job", str(path)]) == 0
    job_yaml = capsys.readouterr().out
    assert set(re.findall(r"\$\{[^}]*\}", job_yaml)) == {
        "${var.failure_email}",
        "${var.wheel}",
        "${var.spark_version}",
        "${var.node_type}",
    }
    (job,) = yaml.safe_load(job_yaml)["resources"]["jobs"].values()
    parameters = job["tasks"][0]["python_wheel_task"]["parameters"]
    assert parameters[parameters.index("--source-system") + 1] == value
    assert parameters[parameters.index("--prefix") + 1] == value
    assert job["trigger"]["file_arrival"]["url"] == f"/Volumes/main/raw/landing/{value}/{value}/p/"


def test_a_config_given_as_data_is_held_to_the_same_value_rules():
    data = example()
    data["templates"][0]["source_system"] = "crm\nGO"
    with pytest.raises(
        ConfigError, match=re.escape("templates[0].source_system holds U+000A (LINE FEED) at position 3")
    ):
        render_template_sql(load_config(data))
    with pytest.raises(ConfigError, match="LINE FEED"):
        render_job_yaml(load_config(data), "x.json")


def test_a_missing_row_never_keeps_an_earlier_id():
    # SELECT @x = ... leaves @x as it was when no row matches; SET @x = (SELECT ...) makes it NULL.
    script = render_template_sql(load_config(example()))
    assert not re.search(r"SELECT\s+@\w+\s*=", script)
    assert (
        len(re.findall(r"SET @(?:layer|type|attribute)_id = \(SELECT ", script)) == 2 + 1 + 3
    )  # layers, type, attributes


@pytest.mark.parametrize("fnt_ids", [[7], [7, 12]])
def test_a_layer_row_other_templates_use_is_changed_only_after_the_guard_found_none(fnt_ids):
    data = example()
    data["templates"] = [
        {**data["templates"][0], "fnt_id": fnt_id, "file_template": f"t{fnt_id}_"} for fnt_id in fnt_ids
    ]
    data["layers"][0]["Landing_Path"] = "{catalog}/raw/it's/{sourcesystem}"
    script = render_template_sql(load_config(data))
    layers = script.split("-- a layer and its folders\n")[1:]
    assert len(layers) == 2
    for layer, config in zip(layers, data["layers"]):
        guard, change = layer.index("SET @others = "), layer.index("UPDATE dbo.T_MST_File_Path")
        assert layer.index("SET @layer_id = ") < guard < layer.index("THROW 50020, @message, 1;") < change
        # the templates of other files: every template but this file's
        assert f"WHERE s.FNT_Id NOT IN ({', '.join(map(str, fnt_ids))})" in layer[guard:change]
        # every folder of the layer compared exactly, byte for byte and by length
        for key in ("Landing_Path", "Success_File_Path", "Error_File_Path", "Suspense_File_Path"):
            assert f"fp.{key} COLLATE Latin1_General_100_BIN2, DATALENGTH(fp.{key})" in layer[guard:change]
            stored = config.get(key)
            if stored is not None:
                literal = "N'" + stored.replace("{catalog}", "main").replace("'", "''") + "'"
                length = 2 * len(stored.replace("{catalog}", "main"))
                assert f"{literal}) COLLATE Latin1_General_100_BIN2, {length}" in layer[guard:change]
        assert f"CONCAT(N'layer ', N'{config['name']}', N': this file would change its folders" in layer
