"""Template onboarding: one template file, the local workspace's seed, an idempotent T-SQL script and a job.

A template file is a workspace config (local_workspace/setup/config.py) holding the
layers and the templates to onboard; `python -m local_workspace create
--config FILE` seeds a local workspace from it, and `render_template_sql`
turns it into a T-SQL script that adds or updates the same rows in the
metadata database on Azure SQL, and `render_job_yaml` into the bundle
resources of one job per template. Layer paths may start with "{catalog}/":
locally that is the workspace's catalog, in the rendered script the catalog
given to the render command.

A template file is read strictly (`read_template_file`): unknown or repeated
keys, values of the wrong shape, size or kind, and texts that are more than
data to one of the clients that read the outputs (line breaks and other
control characters, which a GO splitter or sqlcmd's line commands act on;
"$(" for sqlcmd's variables; "${" for the bundle tool's references) are
refused before anything is rendered, naming the entry and the position.
Every value then goes into the script as an N'...' literal with its quotes
doubled, or as a whole number the checks bounded; nothing else of the file
reaches the SQL text.
"""

from __future__ import annotations

import difflib
import json
import re
import unicodedata
from pathlib import Path
from typing import Any, Callable, Iterator

from .config import (
    LAYER_PATH_KEYS,
    AttributeConfig,
    ConfigError,
    LayerConfig,
    TemplateConfig,
    WorkspaceConfig,
    load_config,
    KNOWN_ATTRIBUTES,
)

# The validation types the run knows, with what each passes (docs/deploy.md explains them).
VALIDATION_TYPES = {
    "gt_0": "the value as a whole number is greater than 0",
    "Within_domain": "the value equals '.' followed by the template's file type",
    "within_5_days": "always passes (the cut-off is computed and printed)",
    "(300,300)": "the image size (width, height) is at least (300, 300) in pair order",
    "modes": "the colour mode is one of L, RGBA, HSB, RGB, CMYK, Grey scale, Bitmap",
    "within_dim": "the frame size (width, height) is greater than (1000, 1000) in pair order",
    "duration_gt_0": "the duration in whole seconds is greater than 0",
    "bit_gt_0": "the bit rate is greater than 0",
}
# The attributes each validation type can judge (docs/deploy.md, "Attributes and validation types").
VALIDATION_TARGETS = {
    "gt_0": ("size",),
    "Within_domain": ("filetype",),
    "within_5_days": ("createdtime", "modifiedtime"),
    "(300,300)": ("imgresolution",),
    "modes": ("imgclrmode",),
    "within_dim": ("videodimension",),
    "duration_gt_0": ("videoduration",),
    "bit_gt_0": ("videobitrate",),
}
DATATYPES = ("int", "string", "datetime")
# The frequency units the late-arrival figure knows (sp_get_Late_Arriving_Files).
FREQUENCY_UNITS = ("sec", "min", "hr", "hour", "day")
ROUTED_LAYERS = ("Success_File_Path", "Error_File_Path", "Suspense_File_Path")
INT_MAX = 2**31 - 1  # the columns' INT
# The columns' NVARCHAR sizes, in UTF-16 code units as the server counts them.
LAYER_NAME_SIZE, LAYER_PATH_SIZE = 100, 1000
TEMPLATE_TEXT_SIZES = {
    "source_system": 200,
    "file_template": 400,
    "file_type": 50,
    "frequency.unit": 20,
    "iot.partition_name": 200,
    "iot.folder_name": 200,
}
ATTRIBUTE_TEXT_SIZES = {"name": 100, "validation_type": 100, "datatype": 50}


def check_config(config: WorkspaceConfig) -> None:
    """Everything `check`, `render` and `job` refuse: every value as data, the layers and the templates."""
    check_values(config.raw)
    check_layers(config)
    check_templates(config)


def check_templates(config: WorkspaceConfig) -> None:
    """Refuses what a run would trip over later, naming the template and the entry."""
    for template in config.templates:
        where = f"template {template.fnt_id} ({template.source_system} / {template.file_template})"
        if not 1 <= template.fnt_id <= INT_MAX:
            raise ConfigError(
                f"{where}: fnt_id must be 1 or more, up to {INT_MAX} (template 0 sends every file to Suspense)"
            )
        if not template.source_system.strip() or not template.file_template.strip() or not template.file_type.strip():
            raise ConfigError(f"{where}: source_system, file_template and file_type must not be empty")
        if not 0 <= template.batch_size <= INT_MAX:
            raise ConfigError(
                f"{where}: batch_size must be 0 (meaning 10) or more, up to {INT_MAX}, not {template.batch_size}"
            )
        _check_frequency(where, template)
        for key, text in _template_texts(template).items():
            if key != "file_type" and text is not None and ".." in text.split("/"):
                raise ConfigError(f"{where}: {key} {text!r} would climb out of its folder with '..'")
        _check_sizes(where, _template_texts(template), TEMPLATE_TEXT_SIZES)
        if template.fv_needed and not any(a.validation_needed for a in template.attributes):
            raise ConfigError(f"{where}: fv_needed is true but no attribute has a validation_type")
        names = [attribute.name for attribute in template.attributes]
        if len(set(names)) < len(names):
            raise ConfigError(f"{where}: an attribute is listed twice ({', '.join(names)})")
        for attribute in template.attributes:
            _check_attribute(where, attribute)


def _check_frequency(where: str, t: TemplateConfig) -> None:
    if t.frequency_value is not None and not 0 <= t.frequency_value <= INT_MAX:
        raise ConfigError(f"{where}: frequency.value must be 0 or more, up to {INT_MAX}, not {t.frequency_value}")
    if t.frequency_unit is not None and t.frequency_unit not in FREQUENCY_UNITS:
        raise ConfigError(
            f"{where}: frequency.unit {t.frequency_unit!r} is not one the late-arrival figure knows; "
            f"choose one of {', '.join(FREQUENCY_UNITS)}"
        )


def _template_texts(t: TemplateConfig) -> dict[str, str | None]:
    return {
        "source_system": t.source_system,
        "file_template": t.file_template,
        "file_type": t.file_type,
        "frequency.unit": t.frequency_unit,
        "iot.partition_name": t.iot.partition_name if t.iot else None,
        "iot.folder_name": t.iot.folder_name if t.iot else None,
    }


def _check_sizes(where: str, texts: dict[str, str | None], sizes: dict[str, int]) -> None:
    for key, text in texts.items():
        if text is not None and _server_length(text) > sizes[key]:
            raise ConfigError(
                f"{where}: {key} is {_server_length(text)} characters long; its column holds at most {sizes[key]}"
            )


def _server_length(text: str) -> int:
    """The length as NVARCHAR counts it: UTF-16 code units (a character beyond U+FFFF counts twice)."""
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def _check_attribute(where: str, attribute: AttributeConfig) -> None:
    if attribute.name not in KNOWN_ATTRIBUTES:
        raise ConfigError(
            f"{where}: attribute {attribute.name!r} is not one the run extracts ({', '.join(KNOWN_ATTRIBUTES)})"
        )
    if attribute.validation_needed and attribute.validation_type not in VALIDATION_TYPES:
        raise ConfigError(
            f"{where}: attribute {attribute.name!r} has the validation_type {attribute.validation_type!r}; "
            f"choose one of {', '.join(VALIDATION_TYPES)} (names are case-sensitive)"
        )
    judged = VALIDATION_TARGETS.get(attribute.validation_type or "", ())
    if attribute.validation_type is not None and attribute.name not in judged:
        fits = [name for name, targets in VALIDATION_TARGETS.items() if attribute.name in targets]
        raise ConfigError(
            f"{where}: attribute {attribute.name!r} cannot be checked with {attribute.validation_type!r}, "
            f"which judges {', '.join(judged) or 'no attribute'}; for {attribute.name} use {', '.join(fits)}"
        )
    if attribute.datatype not in DATATYPES:
        raise ConfigError(
            f"{where}: attribute {attribute.name!r} has the datatype {attribute.datatype!r}; "
            f"choose one of {', '.join(DATATYPES)}"
        )
    texts = {"name": attribute.name, "validation_type": attribute.validation_type, "datatype": attribute.datatype}
    _check_sizes(f"{where}: attribute {attribute.name!r}", texts, ATTRIBUTE_TEXT_SIZES)


def check_layers(config: WorkspaceConfig) -> None:
    """One row per layer name as the server compares names (case and trailing blanks ignored), folders inside it."""
    seen: dict[str, str] = {}
    for layer in config.layers:
        if not layer.name or layer.name != layer.name.strip():
            raise ConfigError(f"layer {layer.name!r}: a layer name must not be empty or begin or end with a blank")
        if _server_length(layer.name) > LAYER_NAME_SIZE:
            raise ConfigError(f"layer {layer.name!r}: a layer name holds at most {LAYER_NAME_SIZE} characters")
        folded = layer.name.casefold()
        if folded in seen:
            raise ConfigError(
                f"layers {seen[folded]!r} and {layer.name!r} are one layer to the database, "
                "which compares names without case: give each layer once"
            )
        seen[folded] = layer.name
        for key, path in layer.paths.items():
            _check_layer_path(layer.name, key, path)
    names = {layer.name.casefold(): layer for layer in config.layers}
    landing, bronze = names.get("landing"), names.get("bronze")
    if landing is None or not landing.paths.get("Landing_Path"):
        raise ConfigError("the template file needs a Landing layer with a Landing_Path")
    if bronze is None or not all(bronze.paths.get(key) for key in ROUTED_LAYERS):
        raise ConfigError(f"the template file needs a Bronze layer with {', '.join(ROUTED_LAYERS)}")


def _check_layer_path(layer: str, key: str, path: str | None) -> None:
    if path is None:
        return
    if ".." in path.split("/"):
        raise ConfigError(f"layer {layer!r}: {key} {path!r} climbs out of its folder with '..'")
    if _server_length(path) > LAYER_PATH_SIZE:
        raise ConfigError(f"layer {layer!r}: {key} holds at most {LAYER_PATH_SIZE} characters")


# ---------------------------------------------------------------- the template file as data

# The keys of a template file, as the workspace config reads them, with the JSON kind of each value: a type,
# an object's keys, [an object's keys] for a list of such objects, a tuple holding None for a value that may be
# null, and None for a value the config reader checks itself.
Schema = dict[str, Any]
_ATTRIBUTE: Schema = {"name": str, "datatype": str, "validation_type": (str, None), "validation_needed": bool}
_TEMPLATE: Schema = {
    "fnt_id": int,
    "source_system": str,
    "file_template": str,
    "file_type": str,
    "batch_size": int,
    "frequency": ({"value": int, "unit": str}, None),
    "fv_needed": bool,
    "hierarchy": bool,
    "iot": ({"partition_name": str, "folder_name": str}, None),
    "attributes": [_ATTRIBUTE],
    "files": [{"name": str, "text": str, "hours_ago": int}],
}
_LAYER: Schema = {"name": str, **{key: (str, None) for key in LAYER_PATH_KEYS}}
TEMPLATE_FILE_SCHEMA: Schema = {
    "catalog": str,
    "layers": [_LAYER],
    "templates": [_TEMPLATE],
    # what only a local workspace made from the file (create) reads
    "server": str,
    "database": str,
    "identity": {"login_endpoint_base": str, "sql_scope": str, "token_lifetime_seconds": int},
    "profile": str,
    "database_settings": {"update_counts": bool, "session_limit": (int, None)},
    "dbutils_settings": {"mv_onto_existing": str},
    "latency_ms": None,
}
# Texts that only seed a local workspace's files; they never reach the script or the job.
FREE_TEXT_PATHS = ("templates[].files[].text",)
# Refused in every value: what sqlcmd reads as a variable, the bundle tool as a reference, and characters
# that make a line break, a terminal escape or no character at all for one of the clients.
REFUSED_SEQUENCES = {"$(": "a sqlcmd variable", "${": "a bundle reference"}
_CHARACTER_NAMES = {
    0x00: "NUL",
    0x09: "TAB",
    0x0A: "LINE FEED",
    0x0B: "LINE TABULATION",
    0x0C: "FORM FEED",
    0x0D: "CARRIAGE RETURN",
    0x1B: "ESCAPE",
    0x7F: "DELETE",
    0x85: "NEXT LINE",
}


class _Object(dict):
    """A JSON object that remembers the keys it was given more than once."""

    repeated: list[str]


def _object(pairs: list[tuple[str, Any]]) -> _Object:
    result = _Object()
    result.repeated = []
    for key, value in pairs:
        if key in result:
            result.repeated.append(key)
        result[key] = value
    return result


def read_template_file(path: Path, catalog: str | None = None) -> WorkspaceConfig:
    """A template file read strictly: plain JSON data of known keys and safe values, then as a workspace config."""
    source = shown(str(path))
    try:
        text = Path(path).read_bytes().decode("utf-8")
    except FileNotFoundError:
        raise ConfigError(f"template file {source} does not exist") from None
    except UnicodeDecodeError as err:
        raise ConfigError(f"template file {source} is not UTF-8 text (byte {err.start})") from None
    data = parse_template_json(text, source)
    check_template_data(data, source)
    config = load_config(path, catalog=catalog)  # read again as plain JSON: the same data, now known to be sound
    try:
        check_config(config)
    except ConfigError as err:
        raise ConfigError(f"template file {source}: {err}") from None
    return config


def parse_template_json(text: str, source: str) -> Any:
    """The JSON of a template file; repeated keys are kept aside for the shape check to name."""

    def whole_number(digits: str) -> int:
        if len(digits.lstrip("-")) > 19:  # past any column's BIGINT, and past what Python reads as a number
            raise ConfigError(f"template file {source}: the number {digits[:20]}... is too large for any column")
        return int(digits)

    def decimal_number(digits: str) -> float:
        value = float(digits)
        if value in (float("inf"), float("-inf")):
            raise ConfigError(f"template file {source}: the number {digits[:20]} is too large for any column")
        return value

    def constant(name: str) -> Any:
        raise ConfigError(f"template file {source}: {name} is not JSON; write a number")

    try:
        return json.loads(
            text,
            object_pairs_hook=_object,
            parse_int=whole_number,
            parse_float=decimal_number,
            parse_constant=constant,
        )
    except json.JSONDecodeError as err:
        raise ConfigError(f"template file {source} is not valid JSON: {err}") from None
    except RecursionError:
        raise ConfigError(f"template file {source} nests its values too deeply") from None


def check_template_data(data: Any, source: str) -> None:
    """Refuses unknown and repeated keys (suggesting the nearest known key), values of the wrong JSON shape and
    values that are not plain data, naming the entry and the position."""
    _check_shape(data, TEMPLATE_FILE_SCHEMA, "", source)
    check_values(data, f"template file {source}")


def _check_shape(value: Any, schema: Any, where: str, source: str) -> None:
    place = where or "the top level"
    if schema is None:
        return
    if isinstance(schema, tuple):  # one of several shapes; None among them allows null
        if value is None and None in schema:
            return
        schema = next(s for s in schema if s is not None)
    if isinstance(schema, list):
        if not isinstance(value, list):
            raise ConfigError(f"template file {source}: {place} must be a list of objects, not {_json_kind(value)}")
        for index, item in enumerate(value):
            _check_shape(item, schema[0], f"{where}[{index}]", source)
        return
    if isinstance(schema, dict):
        if not isinstance(value, dict):
            raise ConfigError(f"template file {source}: {place} must be an object, not {_json_kind(value)}")
        for key in getattr(value, "repeated", []):
            raise ConfigError(f"template file {source}: {place} gives the key {shown(key)!r} twice")
        for key, item in value.items():
            if key not in schema:
                raise ConfigError(
                    f"template file {source}: {place} has the unknown key {shown(key)!r}; {_nearest(key, schema)}"
                )
            _check_shape(item, schema[key], f"{where}.{key}" if where else key, source)
        return
    if schema is int and (type(value) is not int):
        raise ConfigError(f"template file {source}: {place} must be a whole number, not {_json_kind(value)}")
    if schema is bool and type(value) is not bool:
        raise ConfigError(f"template file {source}: {place} must be true or false, not {_json_kind(value)}")
    if schema is str and not isinstance(value, str):
        raise ConfigError(f"template file {source}: {place} must be a text, not {_json_kind(value)}")


def _nearest(key: str, known: Schema) -> str:
    close = difflib.get_close_matches(key, list(known), n=1, cutoff=0.6)
    if close:
        return f"did you mean {close[0]!r}?"
    return f"known keys: {', '.join(known)}"


def _json_kind(value: Any) -> str:
    if value is None:
        return "null"
    kinds = {
        bool: "true or false",
        int: "a whole number",
        float: "a decimal number",
        str: "a text",
        list: "a list",
        dict: "an object",
    }
    return next(name for kind, name in kinds.items() if isinstance(value, kind))


def check_values(data: Any, source: str = "the template file") -> None:
    """Every text of the file must be plain data to sqlcmd, a GO splitter, the bundle tool and a terminal."""
    for where, text in _texts(data, ""):
        if _generic(where) in FREE_TEXT_PATHS:
            continue
        problem = value_problem(text)
        if problem:
            raise ConfigError(f"{source}: {where or 'the value'} {problem}")


def value_problem(text: str) -> str | None:
    """What makes a text more than data, with its position (counted from 0); None when it is plain data."""
    for position, char in enumerate(text):
        code = ord(char)
        if code < 0x20 or 0x7F <= code <= 0x9F or code in (0x2028, 0x2029) or 0xD800 <= code <= 0xDFFF:
            return f"holds {character_name(char)} at position {position}, which a value cannot hold"
    for sequence, what in REFUSED_SEQUENCES.items():
        position = text.find(sequence)
        if position >= 0:
            return f"holds {sequence!r} at position {position}, which would be read as {what}"
    return None


def character_name(char: str) -> str:
    code = ord(char)
    if 0xD800 <= code <= 0xDFFF:
        return f"U+{code:04X} (a lone surrogate)"
    name = _CHARACTER_NAMES.get(code) or unicodedata.name(char, "a control character")
    return f"U+{code:04X} ({name})"


def _texts(value: Any, where: str) -> Iterator[tuple[str, str]]:
    """Every text of a JSON value with where it is: keys and values alike."""
    if isinstance(value, str):
        yield where, value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield f"{where}.{key}" if where else str(key), str(key)
            yield from _texts(item, f"{where}.{key}" if where else str(key))
    elif isinstance(value, (list, tuple)):
        for index, item in enumerate(value):
            yield from _texts(item, f"{where}[{index}]")


def _generic(where: str) -> str:
    """templates[3].files[0].text -> templates[].files[].text"""
    return re.sub(r"\[\d+\]", "[]", where)


def shown(text: str) -> str:
    """A text safe to print on a terminal: what is not printable appears escaped."""
    return "".join(
        c if c.isprintable() else c.encode("unicode_escape", "backslashreplace").decode("ascii") for c in text
    )


def sql_text(value: str | None) -> str:
    """A Unicode literal with its quotes doubled, or NULL."""
    if value is None:
        return "NULL"
    if "\x00" in value:
        raise ConfigError(f"a value holds a NUL character, which SQL Server text cannot: {value!r}")
    return "N'" + value.replace("'", "''") + "'"


def sql_int(value: int | None) -> str:
    if value is None:
        return "NULL"
    if type(value) is not int:
        raise ConfigError(f"expected a whole number, got {value!r}")
    return str(value)


def render_template_sql(config: WorkspaceConfig) -> str:
    """The T-SQL script that adds or updates the config's layers and templates (run it again: same rows)."""
    check_config(config)
    parts = [
        "-- Adds or updates the layers and templates of a template file.",
        "-- Made by: python -m local_workspace template render. Safe to run again.",
        "SET NOCOUNT ON;",
        "SET XACT_ABORT ON;",
        "BEGIN TRANSACTION;",
        "DECLARE @layer_id INT, @type_id INT, @attribute_id INT, @others NVARCHAR(MAX), @message NVARCHAR(2048);",
    ]
    file_ids = [sql_int(t.fnt_id) for t in config.templates]
    for layer in config.layers:
        parts.append(_layer_sql(layer, file_ids))
    for template in config.templates:
        parts.append(_template_sql(template))
    parts.append("COMMIT TRANSACTION;")
    return "\n".join(parts) + "\n"


def _layer_sql(layer: LayerConfig, file_ids: list[str]) -> str:
    name = sql_text(layer.name)
    values = [sql_text(layer.paths.get(key)) for key in LAYER_PATH_KEYS]
    assignments = ", ".join(f"{key} = {value}" for key, value in zip(LAYER_PATH_KEYS, values))
    return "\n".join(
        [
            "-- a layer and its folders",
            f"IF NOT EXISTS (SELECT 1 FROM dbo.T_MST_DL_Layer WHERE Dl_Layer_Name = {name})",
            f"    INSERT INTO dbo.T_MST_DL_Layer (Dl_Layer_Name) VALUES ({name});",
            f"SET @layer_id = (SELECT PK_Dl_Layer_Id FROM dbo.T_MST_DL_Layer WHERE Dl_Layer_Name = {name});",
            *_layer_guard_sql(layer, file_ids),
            "IF EXISTS (SELECT 1 FROM dbo.T_MST_File_Path WHERE FK_Dl_Layer_Id = @layer_id)",
            f"    UPDATE dbo.T_MST_File_Path SET {assignments} WHERE FK_Dl_Layer_Id = @layer_id;",
            "ELSE",
            f"    INSERT INTO dbo.T_MST_File_Path (FK_Dl_Layer_Id, {', '.join(LAYER_PATH_KEYS)})",
            f"    VALUES (@layer_id, {', '.join(values)});",
        ]
    )


def _layer_guard_sql(layer: LayerConfig, file_ids: list[str]) -> list[str]:
    """Stops the script when the layer's folders would change under templates of other files.

    Every template's run resolves its folders from the one row of each layer, so changing the row moves
    every template; only a file holding all the templates that use it may change it. Paths compare
    exactly: byte for byte (a binary collation) and by length (which `=` would ignore in trailing blanks).
    """
    stored = ", ".join(f"fp.{key} COLLATE Latin1_General_100_BIN2, DATALENGTH(fp.{key})" for key in LAYER_PATH_KEYS)
    wanted = ", ".join(
        f"CONVERT(NVARCHAR({LAYER_PATH_SIZE}), {sql_text(path)}) COLLATE Latin1_General_100_BIN2, {_byte_length(path)}"
        for path in (layer.paths.get(key) for key in LAYER_PATH_KEYS)
    )
    others = f"s.FNT_Id NOT IN ({', '.join(file_ids)})" if file_ids else "1 = 1"
    return [
        "-- its folders are every template's: refuse to move them under templates this file does not hold",
        "SET @others = (SELECT STRING_AGG(CONVERT(NVARCHAR(MAX), CONCAT(N'template ', s.FNT_Id, N' (',"
        " s.Source_System, N' / ', s.File_Template, N')')), N', ') WITHIN GROUP (ORDER BY s.FNT_Id)",
        f"               FROM dbo.T_META_File_Standard_Schema AS s WHERE {others}",
        "               AND EXISTS (SELECT 1 FROM dbo.T_MST_File_Path AS fp WHERE fp.FK_Dl_Layer_Id = @layer_id",
        f"                           AND NOT EXISTS (SELECT {stored}",
        f"                                           INTERSECT SELECT {wanted})));",
        "IF @others IS NOT NULL",
        "BEGIN",
        f"    SET @message = LEFT(CONCAT(N'layer ', {sql_text(layer.name)}, N': this file would change its folders, which '"
        ", @others, N' also use; nothing was changed. Give the file the folders they use, or onboard them with it.'), 2048);",
        "    THROW 50020, @message, 1;",
        "END",
    ]


def _byte_length(text: str | None) -> str:
    """DATALENGTH of the text as NVARCHAR, or NULL."""
    return "NULL" if text is None else str(2 * _server_length(text))


def _template_sql(t: TemplateConfig) -> str:
    fnt = sql_int(t.fnt_id)
    columns = {
        "Source_System": sql_text(t.source_system),
        "File_Template": sql_text(t.file_template),
        "FK_File_Type_Id": "@type_id",
        "Batch_Size": sql_int(t.batch_size),
        "Incoming_freqvalue": sql_int(t.frequency_value),
        "FK_Incoming_frequnit": sql_text(t.frequency_unit),
        "FV_Needed": "1" if t.fv_needed else "0",
        "Is_Hierarchy": sql_text(t.hierarchy_flag),
        "IS_IOT": sql_text(t.iot_flag),
        "IOT_partition_name": sql_text(t.iot.partition_name if t.iot else None),
        "IOT_folder_name": sql_text(t.iot.folder_name if t.iot else None),
    }
    file_type = sql_text(t.file_type)
    kept = ", ".join(sql_text(a.name) for a in t.attributes) or "NULL"
    lines = [
        f"-- template {t.fnt_id}",
        f"IF NOT EXISTS (SELECT 1 FROM dbo.T_MST_File_Type WHERE File_Type = {file_type})",
        f"    INSERT INTO dbo.T_MST_File_Type (File_Type) VALUES ({file_type});",
        f"SET @type_id = (SELECT PK_File_Type_Id FROM dbo.T_MST_File_Type WHERE File_Type = {file_type});",
        f"IF EXISTS (SELECT 1 FROM dbo.T_META_File_Standard_Schema WHERE FNT_Id = {fnt})",
        "    UPDATE dbo.T_META_File_Standard_Schema",
        "    SET " + ", ".join(f"{c} = {v}" for c, v in columns.items()),
        f"    WHERE FNT_Id = {fnt};",
        "ELSE",
        f"    INSERT INTO dbo.T_META_File_Standard_Schema (FNT_Id, {', '.join(columns)})",
        f"    VALUES ({fnt}, {', '.join(columns.values())});",
        "-- its attribute checks: those of the file, in its order; others are removed",
        "DELETE m FROM dbo.T_META_FNT_File_Attribute_Mapping AS m",
        "JOIN dbo.T_MST_File_Attribute AS a ON a.PK_File_Attribute_Id = m.FK_File_Attribute_Id",
        f"WHERE m.FK_FNT_Id = {fnt} AND a.File_Attribute_Name NOT IN ({kept});",
    ]
    for attribute in t.attributes:
        lines.extend(_mapping_sql(fnt, attribute))
    return "\n".join(lines)


def _mapping_sql(fnt: str, attribute: AttributeConfig) -> list[str]:
    name = sql_text(attribute.name)
    needed = "1" if attribute.validation_needed else "0"
    validation_type, datatype = sql_text(attribute.validation_type), sql_text(attribute.datatype)
    return [
        f"SET @attribute_id = (SELECT PK_File_Attribute_Id FROM dbo.T_MST_File_Attribute"
        f" WHERE File_Attribute_Name = {name});",
        f"IF EXISTS (SELECT 1 FROM dbo.T_META_FNT_File_Attribute_Mapping WHERE FK_FNT_Id = {fnt}"
        " AND FK_File_Attribute_Id = @attribute_id)",
        f"    UPDATE dbo.T_META_FNT_File_Attribute_Mapping SET Validation_Needed = {needed},"
        f" Validation_Type = {validation_type}, Value_DataType = {datatype}",
        f"    WHERE FK_FNT_Id = {fnt} AND FK_File_Attribute_Id = @attribute_id;",
        "ELSE",
        "    INSERT INTO dbo.T_META_FNT_File_Attribute_Mapping (FK_FNT_Id, FK_File_Attribute_Id, Validation_Needed,"
        " Validation_Type, Value_DataType)",
        f"    VALUES ({fnt}, @attribute_id, {needed}, {validation_type}, {datatype});",
    ]


# ---------------------------------------------------------------- the job of a template

# The recommended cluster configuration (docs/cluster.md): 64 movers, brief progress, the three reuse
# settings; a file younger than the trigger's quiet time may still be being written, so it waits for the
# next run, which the queue starts.
RECOMMENDED_RUN_ARGUMENTS = (
    "--progress",
    "brief",
    "--move-workers",
    "64",
    "--reuse-file-params",
    "--reuse-connection",
    "--reuse-file-status",
    "--min-file-age-seconds",
    "60",
)

JOB_COMMENT = """\
# Made by: python -m local_workspace template job {source} > deploy/bundle/resources/<name>.yml
# The intake job of each template of {source}: one run at a time (later triggers queue), started when
# files land, the recommended run settings, failure e-mail.
# --fail-on-rejected fails a run that sent files to Error, so that the failure e-mail names them; drop
# it where rejected files are routine (their alerts still reach T_Alerts).
"""


def landing_url(config: WorkspaceConfig, template: TemplateConfig) -> str:
    """The folder a template's files land in, as the run resolves it (with a closing slash)."""
    landing = next(layer for layer in config.layers if layer.name.lower() == "landing")
    path = "/Volumes/" + str(landing.paths["Landing_Path"]).replace("{sourcesystem}", template.source_system)
    if template.iot:
        path += f"/{template.iot.folder_name}/{template.iot.partition_name}"
    return path + "/"


def job_key(template: TemplateConfig) -> str:
    return f"intake_template_{template.fnt_id}"


def render_job_yaml(config: WorkspaceConfig, source: str) -> str:
    """The bundle resources (YAML) of one intake job per template of the config."""
    check_config(config)
    q = _yaml_text
    name = shown(" ".join(source.split())).replace("${", "$ {")  # one plain comment line whatever the name holds
    lines = [JOB_COMMENT.format(source=name).rstrip("\n"), "resources:", "  jobs:"]
    for t in config.templates:
        arguments = [
            "--source-system",
            t.source_system,
            "--hierarchy",
            t.hierarchy_flag,
            "--iot",
            t.iot_flag,
            "--template-id",
            str(t.fnt_id),
            "--prefix",
            t.file_template,
            *RECOMMENDED_RUN_ARGUMENTS,
            "--fail-on-rejected",
        ]
        lines += [
            f"    {job_key(t)}:",
            f"      name: {q(f'intake {t.source_system} {t.file_template} (template {t.fnt_id})')}",
            "      max_concurrent_runs: 1",
            "      # A trigger that fires during a run queues the next run instead of being skipped.",
            "      queue:",
            "        enabled: true",
            "      trigger:",
            "        pause_status: UNPAUSED",
            "        file_arrival:",
            f"          url: {q(landing_url(config, t))}",
            "          min_time_between_triggers_seconds: 60",
            "          wait_after_last_change_seconds: 60",
            "      email_notifications:",
            "        on_failure:",
            '          - "${var.failure_email}"',
            "      timeout_seconds: 14400",
            "      tasks:",
            "        - task_key: intake",
            "          job_cluster_key: intake",
            "          python_wheel_task:",
            "            package_name: my_package",
            "            entry_point: my_package_intake",
            "            parameters:",
            *(f"              - {q(argument)}" for argument in arguments),
            "          libraries:",
            '            - whl: "${var.wheel}"',
            "      job_clusters:",
            "        - job_cluster_key: intake",
            "          new_cluster:",
            '            spark_version: "${var.spark_version}"',
            '            node_type_id: "${var.node_type}"',
            "            num_workers: 0",
            "            # Dedicated (single user) access mode: the run reaches JDBC through the JVM gateway.",
            "            data_security_mode: SINGLE_USER",
            "            spark_conf:",
            "              spark.databricks.cluster.profile: singleNode",
            '              spark.master: "local[*]"',
            "            custom_tags:",
            "              ResourceClass: SingleNode",
        ]
    return "\n".join(lines) + "\n"


def _yaml_text(value: str) -> str:
    """A double-quoted YAML scalar: JSON's string form is one, with every special character escaped."""
    return json.dumps(value, ensure_ascii=False)
