"""The stored procedures of the metadata database, as Python functions over its tables.

Procedures are looked up by name case-insensitively, like SQL Server. Each
writing procedure checks its arguments and JSON first and then writes in one
transaction; values always reach SQLite as bound parameters.

Conventions shared by the procedures:
- A parameter given as NULL or as the bare word None (which arrives as the
  text 'None') counts as not given: inserts store NULL, updates keep the
  column's current value.
- Identifiers (file ids, template ids) may arrive as numbers or as text
  holding a whole number.
- Date-times are read from "YYYY-MM-DD HH:MM:SS" texts (a fraction of a second
  is allowed) in local time.
- A writing call sent again with the same arguments (its first answer was
  lost after it committed) adds no row: the delta log has one row per tracking
  id and file, alerts one per tracking id, file and alert type, attribute rows
  one per file and attribute, the pickup log one per template, job run and end
  date.
"""

from __future__ import annotations

import json
import re
import sqlite3
from dataclasses import dataclass
from datetime import datetime, timedelta
from typing import Any, Callable, Sequence

from .engine import DatabaseSession, ResultTable, datetime_text
from .statements import (
    NOT_A_PARAMETER,
    PARAMETER_NOT_SUPPLIED,
    UNKNOWN_PROCEDURE,
    ProcedureCall,
    StatementError,
    sqlite_error_number,
    statement_error,
)

FREQUENCY_UNIT_SECONDS = {"sec": 1, "min": 60, "hr": 3600, "hour": 3600, "day": 86400}

# Ids per "IN (...)" list: below SQLite's smallest limit on bound parameters (999 before 3.32).
IDS_PER_QUERY = 500


class ProcedureError(StatementError):
    """A procedure refused its arguments; the message names the procedure."""


@dataclass(frozen=True)
class Procedure:
    name: str
    parameters: tuple[str, ...]
    optional: frozenset[str]
    body: Callable[..., ResultTable | int | None]  # an int is the procedure's return status


PROCEDURES: dict[str, Procedure] = {}


def procedure(name: str, *parameters: str, optional: Sequence[str] = ()):
    """Registers a procedure body under its SQL name with its parameter names (without '@')."""

    def register(body: Callable[..., Any]) -> Callable[..., Any]:
        PROCEDURES[name.lower()] = Procedure(name, parameters, frozenset(optional), body)
        return body

    return register


def run_procedure(db: DatabaseSession, call: ProcedureCall, text: str) -> ResultTable | int | None:
    proc = PROCEDURES.get(call.name.lower())
    if proc is None or (call.schema is not None and call.schema.lower() != "dbo"):
        shown = f"{call.schema}.{call.name}" if call.schema else call.name
        raise statement_error(f"Could not find stored procedure '{shown}'.", text, UNKNOWN_PROCEDURE)
    arguments = _bind_arguments(proc, call.arguments, text)
    try:
        return proc.body(db, **arguments)
    except ProcedureError as err:
        raise statement_error(f"{err}", text, err.number) from None
    except sqlite3.Error as err:
        raise statement_error(f"{proc.name} failed: {err}.", text, sqlite_error_number(err)) from None


def _bind_arguments(proc: Procedure, given: dict[str, object], text: str) -> dict[str, object]:
    by_lower = {p.lower(): p for p in proc.parameters}
    bound: dict[str, object] = {p: None for p in proc.optional}
    for name, value in given.items():
        parameter = by_lower.get(name.lower())
        if parameter is None:
            raise statement_error(f"@{name} is not a parameter for procedure {proc.name}.", text, NOT_A_PARAMETER)
        bound[parameter] = value
    for parameter in proc.parameters:
        if parameter not in bound:
            raise statement_error(
                f"Procedure or function '{proc.name}' expects parameter '@{parameter}', which was not supplied.",
                text,
                PARAMETER_NOT_SUPPLIED,
            )
    return bound


# ---------------------------------------------------------------- argument helpers
#
# Texts compare as the server's default collation compares them: trailing
# spaces do not count, nor does the case of a letter (ASCII letters here).


def _is_none_word(text: str) -> bool:
    """The bare word None, as the server compares it with 'None': in any case, trailing spaces ignored."""
    return text[:1] in ("N", "n") and text.rstrip(" ").lower() == "none"


def _given(value: object) -> bool:
    return value is not None and not (type(value) is str and _is_none_word(value))


def _text(value: object) -> str | None:
    """A value as the procedure's text parameter holds it; None when it is not given."""
    if type(value) is str:  # the common case, checked first: every JSON value of a batch passes here
        return None if _is_none_word(value) else value
    if value is None:
        return None
    if isinstance(value, bool):  # a JSON true or false, which the server reads as text true or false
        return "true" if value else "false"
    return str(value)


# The argument helpers name what they check in their errors; a label may hold "{}" for the index of a
# JSON item, filled in only when the error is raised (labels are checked once per item of a batch).


def _label(what: str, index: int | None) -> str:
    return what if index is None else what.format(index)


# Characters a column holds (NVARCHAR(n): n UTF-16 units); a longer text is refused, never cut.
TEXT_LIMITS = {
    "id": 100,  # job and pipeline run ids
    "tracking": 200,
    "name": 100,  # layer names, statuses, keys, alert types, attribute names and validation types
    "file name": 1024,
    "path": 4000,  # paths, tracking id lists, attribute values
    "result": 20,
    "datatype": 50,
}


def _utf16_length(text: str) -> int:
    return len(text) if text.isascii() else len(text.encode("utf-16-le")) // 2


def _limited(proc: str, what: str, text: str | None, limit: str, index: int | None = None) -> str | None:
    """The text, refused when its column cannot hold it."""
    if text is not None and len(text) > TEXT_LIMITS[limit] // 2 and _utf16_length(text) > TEXT_LIMITS[limit]:
        raise ProcedureError(
            f"{proc}: {_label(what, index)} is longer than {TEXT_LIMITS[limit]} characters" f" ({_utf16_length(text)})."
        )
    return text


def _limited_text(proc: str, what: str, value: object, limit: str, index: int | None = None) -> str | None:
    return _limited(proc, what, _text(value), limit, index)


def _id_text(proc: str, what: str, value: object, limit: str, kind: str) -> str:
    """A job run, tracking or alert-type id: given, not only spaces, not ending in a space (the server
    would take "j1 " for "j1"), and short enough for its column."""
    text = _text(value)
    if text is None or text.strip(" ") == "":
        raise ProcedureError(f"{proc}: {what} must be {kind}, got {value!r}.")
    if text.endswith(" "):
        raise ProcedureError(f"{proc}: {what} must not end in a space, got {value!r}.")
    return str(_limited(proc, what, text, limit))


_WHOLE_NUMBER = re.compile(r" *[+-]?[0-9]+ *")
_BIGINT = range(-(2**63), 2**63)


def _whole_number(proc: str, what: str, value: object, index: int | None = None) -> int:
    """A whole number given as one or as text holding one (blanks around it allowed), within BIGINT; a
    number with a decimal point or a true/false is refused, as the server refuses it."""
    if type(value) is int:  # the common case, checked first
        number = value
    elif isinstance(value, str) and _WHOLE_NUMBER.fullmatch(value):
        number = int(value)
    else:
        number = None
    if number is None or number not in _BIGINT:
        raise ProcedureError(f"{proc}: {_label(what, index)} must be a whole number, got {value!r}.")
    return number


def _bit(proc: str, what: str, value: object, index: int | None = None) -> int | None:
    """True or false: true/false in any case, or a whole number (any but 0 is true); None when not given."""
    if value is None:
        return None
    if isinstance(value, bool):
        return int(value)
    word = value.strip(" ").lower() if isinstance(value, str) else None
    if word == "none":
        return None
    if word in ("true", "false"):
        return int(word == "true")
    if type(value) is int or word is not None:
        try:
            return int(_whole_number(proc, what, value, index) != 0)
        except ProcedureError:
            pass
    raise ProcedureError(f"{proc}: {_label(what, index)} must be true or false, got {value!r}.")


_TIMESTAMP = re.compile(r" *([0-9]{4}-[0-9]{2}-[0-9]{2})[ Tt]([0-9]{2}:[0-9]{2}:[0-9]{2})(?:\.([0-9]{1,9}))? *")


def parse_timestamp(text: str) -> datetime | None:
    """A "YYYY-MM-DD HH:MM:SS" text (T or t for the blank allowed) with any fraction of a second, cut to
    microseconds, as the server reads it; or None."""
    match = _TIMESTAMP.fullmatch(text)
    if not match:
        return None
    try:
        moment = datetime.fromisoformat(f"{match.group(1)} {match.group(2)}")
    except ValueError:
        return None
    fraction = (match.group(3) or "").ljust(6, "0")[:6]
    return moment.replace(microsecond=int(fraction))


def _timestamp(proc: str, what: str, value: object, index: int | None = None) -> datetime:
    moment = parse_timestamp(value) if isinstance(value, str) else None
    if moment is None:
        raise ProcedureError(f"{proc}: {_label(what, index)} must be a date-time 'YYYY-MM-DD HH:MM:SS', got {value!r}.")
    return moment


def _whole_seconds(moment: datetime) -> datetime:
    """A date-time rounded to the second, as a DATETIME2(0) column keeps it."""
    return (moment + timedelta(microseconds=500_000)).replace(microsecond=0)


def _json(proc: str, value: object) -> Any:
    if not isinstance(value, str):
        raise ProcedureError(f"{proc}: @json must be a quoted JSON text, got {value!r}.")
    try:
        return json.loads(value)
    except json.JSONDecodeError as err:
        raise ProcedureError(f"{proc}: @json is not valid JSON ({err}).") from None


def _json_objects(proc: str, value: object, required: Sequence[str]) -> list[dict[str, Any]]:
    """A JSON array of objects that all carry the required keys."""
    data = _json(proc, value)
    if not isinstance(data, list):
        raise ProcedureError(f"{proc}: @json must be a JSON array, got {type(data).__name__}.")
    keys = frozenset(required)
    for index, item in enumerate(data):
        if not (isinstance(item, dict) and item.keys() >= keys):
            _refuse_item(proc, f"item {index}", item, required)
    return data


def _json_nested_objects(proc: str, value: object, required: Sequence[str]) -> list[dict[str, Any]]:
    """A JSON array of arrays of objects (one inner array per file), flattened."""
    data = _json(proc, value)
    if not isinstance(data, list) or not all(isinstance(inner, list) for inner in data):
        raise ProcedureError(f"{proc}: @json must be a JSON array of arrays (one inner array per file).")
    keys = frozenset(required)
    flat = []
    for outer, inner in enumerate(data):
        for index, item in enumerate(inner):
            if not (isinstance(item, dict) and item.keys() >= keys):
                _refuse_item(proc, f"item [{outer}][{index}]", item, required)
            flat.append(item)
    return flat


def _refuse_item(proc: str, where: str, item: object, required: Sequence[str]) -> None:
    """Raises the error for an item that is not an object or lacks required keys."""
    if not isinstance(item, dict):
        raise ProcedureError(f"{proc}: @json {where} must be a JSON object, got {item!r}.")
    missing = [key for key in required if key not in item]
    if missing:
        raise ProcedureError(f"{proc}: @json {where} lacks the key(s) {', '.join(missing)}.")


def _value_text(value: object) -> str | None:
    """How an attribute value is stored: JSON scalars as their text, other values as JSON."""
    if value is None:
        return None
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (str, int, float)):
        return str(value)
    return json.dumps(value)


def _now() -> str:
    return datetime_text(datetime.now().replace(microsecond=0))


def _require_template(con: sqlite3.Connection, proc: str, fnt_id: int) -> None:
    if con.execute("SELECT 1 FROM T_META_File_Standard_Schema WHERE FNT_Id = ?", (fnt_id,)).fetchone() is None:
        raise ProcedureError(f"{proc}: there is no file-name template with FNT_Id {fnt_id}.")


def _require_files(con: sqlite3.Connection, proc: str, file_ids: Sequence[int]) -> None:
    """Refuses the call when a file id is not registered, naming the first such id."""
    wanted = list(dict.fromkeys(file_ids))
    rows = _rows_in(con, "SELECT PK_File_Id FROM T_File_Info WHERE PK_File_Id IN ({})", wanted)
    registered = {file_id for (file_id,) in rows}
    for file_id in wanted:
        if file_id not in registered:
            raise ProcedureError(f"{proc}: there is no registered file with PK_File_Id {file_id}.")


def _rows_in(con: sqlite3.Connection, sql: str, values: Sequence[Any], params: Sequence[Any] = ()) -> list[tuple]:
    """The rows of a query whose "IN ({})" list holds `values` (queried a chunk at a time), after `params`."""
    rows: list[tuple] = []
    for start in range(0, len(values), IDS_PER_QUERY):
        chunk = values[start : start + IDS_PER_QUERY]
        rows.extend(con.execute(sql.format(", ".join("?" * len(chunk))), (*params, *chunk)))
    return rows


def _table(columns: Sequence[str], rows: Sequence[Sequence[Any]]) -> ResultTable:
    return ResultTable(tuple(columns), tuple(tuple(row) for row in rows))


# ---------------------------------------------------------------- read procedures


@procedure("sp_get_Late_Arriving_Files", "file_id")
def sp_get_late_arriving_files(db: DatabaseSession, file_id: object) -> ResultTable:
    """The landing time of a registered file and how many seconds it came later than expected.

    Lateness = time since the template's previous landing (the latest landing
    time of the template's files that landed earlier) minus the template's
    arrival interval, never below 0; 0 for the template's first file or a
    template without an arrival interval.
    """
    pk = _whole_number("sp_get_Late_Arriving_Files", "@file_id", file_id)
    columns = ("Landing_Time", "Pk_file_id", "TimeDiffinSeconds")
    con = db.connection
    row = con.execute(
        "SELECT f.Landing_Time, f.PK_File_Id, f.FK_FNT_Id, s.Incoming_freqvalue, s.FK_Incoming_frequnit "
        "FROM T_File_Info f LEFT JOIN T_META_File_Standard_Schema s ON s.FNT_Id = f.FK_FNT_Id "
        "WHERE f.PK_File_Id = ?",
        (pk,),
    ).fetchone()
    if row is None:
        return _table(columns, [])
    landing, pk, fnt_id, freq_value, freq_unit = row
    previous = con.execute(
        "SELECT MAX(Landing_Time) FROM T_File_Info WHERE FK_FNT_Id = ? AND Landing_Time < ?",
        (fnt_id, datetime_text(landing) if landing else None),
    ).fetchone()[0]
    previous_time = datetime.fromisoformat(previous) if previous else None
    return _table(columns, [(landing, pk, _lateness(landing, previous_time, freq_value, freq_unit))])


def _lateness(landing: datetime | None, previous: datetime | None, value: int | None, unit: str | None) -> int:
    if landing is None or previous is None or value is None:
        return 0
    interval = value * FREQUENCY_UNIT_SECONDS.get((unit or "").strip(" ").lower(), 1)
    # The seconds between them as the server counts them: the second boundaries crossed.
    seconds = int((landing.replace(microsecond=0) - previous.replace(microsecond=0)).total_seconds())
    return max(0, seconds - interval)


@procedure("sp_get_mapped_attributes", "fnt_id")
def sp_get_mapped_attributes(db: DatabaseSession, fnt_id: object) -> ResultTable:
    """The attributes configured for a template, in the order they were configured."""
    fnt = _whole_number("sp_get_mapped_attributes", "@fnt_id", fnt_id)
    cursor = db.connection.execute(
        "SELECT a.File_Attribute_Name, m.Validation_Needed AS Validtion_Needed, m.Validation_Type, "
        "m.Value_DataType, m.PK_FNT_File_Attribute_Mapping_Id AS FNT_File_Attribute_Mapping_Id, "
        "m.FK_File_Attribute_Id "
        "FROM T_META_FNT_File_Attribute_Mapping m "
        "JOIN T_MST_File_Attribute a ON a.PK_File_Attribute_Id = m.FK_File_Attribute_Id "
        "WHERE m.FK_FNT_Id = ? ORDER BY m.PK_FNT_File_Attribute_Mapping_Id",
        (fnt,),
    )
    return _table([d[0] for d in cursor.description], cursor.fetchall())


@procedure("sp_get_filepickuptime", "fntid")
def sp_get_filepickuptime(db: DatabaseSession, fntid: object) -> ResultTable:
    """The template's last pickup time: one row, NULL when never picked up; no row for an unknown template."""
    fnt = _whole_number("sp_get_filepickuptime", "@fntid", fntid)
    rows = db.connection.execute("SELECT LastFilePickup_Ts FROM T_META_File_Standard_Schema WHERE FNT_Id = ?", (fnt,))
    return _table(["LastFilePickup_Ts"], rows.fetchall())


# ---------------------------------------------------------------- file registration


@procedure("sp_insert_T_file_info", "json", "fntid", "jobid")
def sp_insert_t_file_info(db: DatabaseSession, json: object, fntid: object, jobid: object) -> ResultTable:
    """Registers discovered files for a template and job; one result row per distinct file path.

    A path already registered for the same template and job keeps its row and
    id. Paths compare exactly (case and trailing spaces count); job run ids
    without regard to case.
    """
    proc = "sp_insert_T_file_info"
    fnt = _whole_number(proc, "@fntid", fntid)
    job = _id_text(proc, "@jobid", jobid, "id", "a job run id")
    files = _json_objects(proc, json, ("CreatedTime", "FileName", "FilePath"))
    first_of_path: dict[str, tuple[str, str]] = {}  # path -> (file name, landing time) of its first entry
    stored_time: dict[str, str] = {}  # CreatedTime -> its stored form (files of a run often share a second)
    for index, item in enumerate(files):
        for key in ("FileName", "FilePath", "CreatedTime"):
            if not isinstance(item[key], str):
                raise ProcedureError(f"{proc}: @json item {index} {key} must be a text, got {item[key]!r}.")
        _limited(proc, "@json item {} FileName", item["FileName"], "file name", index)
        _limited(proc, "@json item {} FilePath", item["FilePath"], "path", index)
        created = item["CreatedTime"]
        if created not in stored_time:
            stored_time[created] = datetime_text(_timestamp(proc, "@json item {} CreatedTime", created, index))
        first_of_path.setdefault(item["FilePath"], (item["FileName"], stored_time[created]))
    with db.transaction() as con:
        _require_template(con, proc, fnt)
        ids = _register_files(con, fnt, job, first_of_path)
    rows = [(name, fnt, ids[path], path) for path, (name, _) in first_of_path.items()]
    return _table(("File_Name", "FK_FNT_Id", "PK_File_Id", "File_path"), rows)


def _register_files(con: sqlite3.Connection, fnt: int, job: str, files: dict[str, tuple[str, str]]) -> dict[str, int]:
    """Adds the paths not yet registered for the template and job; the ids of all of them by path."""
    ids = _registered_ids(con, fnt, job, list(files))
    now = _now()
    fresh = [(fnt, name, path, landing, job, now) for path, (name, landing) in files.items() if path not in ids]
    if fresh:
        con.executemany(
            "INSERT INTO T_File_Info (FK_FNT_Id, File_Name, File_Path, Landing_Time, Job_Run_Id, Registered_Ts) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            fresh,
        )
        ids = _registered_ids(con, fnt, job, list(files))
    return ids


def _registered_ids(con: sqlite3.Connection, fnt: int, job: str, paths: Sequence[str]) -> dict[str, int]:
    rows = _rows_in(
        con,
        "SELECT File_Path, PK_File_Id FROM T_File_Info"
        " WHERE FK_FNT_Id = ? AND Job_Run_Id = ? COLLATE NOCASE AND File_Path IN ({})",
        paths,
        (fnt, job),
    )
    return {str(path): int(file_id) for path, file_id in rows}


# ---------------------------------------------------------------- delta log


DELTA_COLUMNS = (
    "FK_FNT_Id",
    "File_Name",
    "Source_Path",
    "Job_Run_Id",
    "Pipeline_Run_Id",
    "From_Dl_Layer",
    "To_Dl_Layer",
    "To_Dl_Layer_Path",
    "Validation_Status",
    "Validation_Result",
    "File_Val_Res",
    "Routing_Result",
    "Destination_Path",
    "Copy_Activity_Status",
    "Process_Key",
    "Ref_Tracking_Ids",
)


def _upsert_deltas(con: sqlite3.Connection, columns: Sequence[str], rows: Sequence[Sequence[Any]]) -> None:
    """Creates or updates the delta-log rows of files: one row per tracking id (without regard to case) and file.

    Each row is (tracking id, file id, *values of `columns`); of rows for the
    same tracking id and file, the last one counts. A new row gets the values;
    an existing row takes those that are not None and keeps its other columns.
    Both get Updated_Ts = now.
    """
    unknown = set(columns) - set(DELTA_COLUMNS)
    assert not unknown, unknown
    latest = {(_folded(row[0]), row[1]): row for row in rows}
    existing: set[tuple[str, int]] = set()
    for tracking in {row[0] for row in latest.values()}:
        found = _rows_in(
            con,
            "SELECT DISTINCT FK_File_Id FROM T_File_Deltas WHERE Tracking_Id = ? COLLATE NOCASE AND FK_File_Id IN ({})",
            [file_id for (folded, file_id) in latest if folded == _folded(tracking)],
            (tracking,),
        )
        existing.update((_folded(tracking), file_id) for (file_id,) in found)
    now = _now()
    _execute_many(
        con,
        f"UPDATE T_File_Deltas SET Updated_Ts = ?{''.join(f', {c} = COALESCE(?, {c})' for c in columns)}"
        " WHERE Tracking_Id = ? COLLATE NOCASE AND FK_File_Id = ?",
        [(now, *row[2:], row[0], row[1]) for key, row in latest.items() if key in existing],
    )
    _execute_many(
        con,
        f"INSERT INTO T_File_Deltas (Tracking_Id, FK_File_Id, {''.join(c + ', ' for c in columns)}Created_Ts, "
        f"Updated_Ts) VALUES ({'?, ' * (len(columns) + 2)}?, ?)",
        [(*row, now, now) for key, row in latest.items() if key not in existing],
    )


_ASCII_CASE = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _folded(text: str) -> str:
    """A text as NOCASE compares it (ASCII letters in lower case)."""
    return text.translate(_ASCII_CASE)


def _execute_many(con: sqlite3.Connection, sql: str, rows: Sequence[Sequence[Any]]) -> None:
    if rows:
        con.executemany(sql, rows)


@procedure(
    "sp_insert_T_file_deltas_new",
    "json",
    "job_run_id",
    "pipeline_run_id",
    "from_dl_layer",
    "key",
    "ref_tracking_ids",
    optional=("ref_tracking_ids",),
)
def sp_insert_t_file_deltas_new(
    db: DatabaseSession,
    json: object,
    job_run_id: object,
    pipeline_run_id: object,
    from_dl_layer: object,
    key: object,
    ref_tracking_ids: object,
) -> None:
    """Starts the delta log of a batch: one row per file, tracked as '<job_run_id>-<FK_FNT_Id>'."""
    proc = "sp_insert_T_file_deltas_new"
    job = _id_text(proc, "@job_run_id", job_run_id, "id", "a job run id")
    shared = (
        job,
        _limited_text(proc, "@pipeline_run_id", pipeline_run_id, "id"),
        _limited_text(proc, "@from_dl_layer", from_dl_layer, "name"),
        _limited_text(proc, "@key", key, "name"),
        _limited_text(proc, "@ref_tracking_ids", ref_tracking_ids, "path"),
    )
    files = _json_objects(proc, json, ("PK_file_id", "FK_FNT_Id", "FileName", "FilePath"))
    rows = []
    for i, item in enumerate(files):
        pk = _whole_number(proc, "@json item {} PK_file_id", item["PK_file_id"], i)
        fnt = _whole_number(proc, "@json item {} FK_FNT_Id", item["FK_FNT_Id"], i)
        name = _limited_text(proc, "@json item {} FileName", item["FileName"], "file name", i)
        path = _limited_text(proc, "@json item {} FilePath", item["FilePath"], "path", i)
        rows.append((f"{job}-{fnt}", pk, fnt, name, path, *shared))
    with db.transaction() as con:
        _require_files(con, proc, [row[1] for row in rows])
        _upsert_deltas(
            con,
            (
                "FK_FNT_Id",
                "File_Name",
                "Source_Path",
                "Job_Run_Id",
                "Pipeline_Run_Id",
                "From_Dl_Layer",
                "Process_Key",
                "Ref_Tracking_Ids",
            ),
            rows,
        )
    return None


@procedure(
    "sp_update_log_T_file_deltas_dqf_validation",
    "tracking_id",
    "json",
    "to_dl_layer",
    "to_dl_layer_path",
    "validation_status",
    "copy_Activity_status",
    "validation_result",
    "key",
    "ref_tracking_ids",
    optional=("to_dl_layer_path", "copy_Activity_status", "validation_result", "ref_tracking_ids"),
)
def sp_update_log_t_file_deltas_dqf_validation(
    db: DatabaseSession,
    tracking_id: object,
    json: object,
    to_dl_layer: object,
    to_dl_layer_path: object,
    validation_status: object,
    copy_Activity_status: object,
    validation_result: object,
    key: object,
    ref_tracking_ids: object,
) -> None:
    """Records the validation step of a batch on the delta-log rows of its files (file-list entries)."""
    proc = "sp_update_log_T_file_deltas_dqf_validation"
    tracking = _id_text(proc, "@tracking_id", tracking_id, "tracking", "given")
    shared = (
        _limited_text(proc, "@to_dl_layer", to_dl_layer, "name"),
        _limited_text(proc, "@to_dl_layer_path", to_dl_layer_path, "path"),
        _limited_text(proc, "@validation_status", validation_status, "name"),
        _limited_text(proc, "@copy_Activity_status", copy_Activity_status, "name"),
        _bit(proc, "@validation_result", validation_result),
        _limited_text(proc, "@key", key, "name"),
        _limited_text(proc, "@ref_tracking_ids", ref_tracking_ids, "path"),
    )
    files = _json_objects(proc, json, ("PK_file_id",))
    rows = [
        (
            tracking,
            _whole_number(proc, "@json item {} PK_file_id", item["PK_file_id"], i),
            _limited_text(proc, "@json item {} FileName", item.get("FileName"), "file name", i),
            _limited_text(proc, "@json item {} FilePath", item.get("FilePath"), "path", i),
            *shared,
        )
        for i, item in enumerate(files)
    ]
    with db.transaction() as con:
        _require_files(con, proc, [row[1] for row in rows])
        _upsert_deltas(
            con,
            (
                "File_Name",
                "Source_Path",
                "To_Dl_Layer",
                "To_Dl_Layer_Path",
                "Validation_Status",
                "Copy_Activity_Status",
                "Validation_Result",
                "Process_Key",
                "Ref_Tracking_Ids",
            ),
            rows,
        )
    return None


@procedure(
    "sp_update_log_T_file_deltas_intake",
    "tracking_id",
    "json",
    "to_dl_layer",
    "validation_status",
    "copy_Activity_status",
    "key",
    "ref_tracking_ids",
    optional=("validation_status", "ref_tracking_ids"),
)
def sp_update_log_t_file_deltas_intake(
    db: DatabaseSession,
    tracking_id: object,
    json: object,
    to_dl_layer: object,
    validation_status: object,
    copy_Activity_status: object,
    key: object,
    ref_tracking_ids: object,
) -> None:
    """Records where each file of a batch went (routing records) and the copy status."""
    proc = "sp_update_log_T_file_deltas_intake"
    tracking = _id_text(proc, "@tracking_id", tracking_id, "tracking", "given")
    shared = (
        _limited_text(proc, "@to_dl_layer", to_dl_layer, "name"),
        _limited_text(proc, "@validation_status", validation_status, "name"),
        _limited_text(proc, "@copy_Activity_status", copy_Activity_status, "name"),
        _limited_text(proc, "@key", key, "name"),
        _limited_text(proc, "@ref_tracking_ids", ref_tracking_ids, "path"),
    )
    records = _json_objects(proc, json, ("File_id", "File_Name", "sourcepath", "destinationpath", "result"))
    rows = [
        (
            tracking,
            _whole_number(proc, "@json item {} File_id", record["File_id"], i),
            _limited_text(proc, "@json item {} File_Name", record["File_Name"], "file name", i),
            _bit(proc, "@json item {} File_val_res", record.get("File_val_res"), i),
            _limited_text(proc, "@json item {} result", record["result"], "result", i),
            _limited_text(proc, "@json item {} destinationpath", record["destinationpath"], "path", i),
            *shared,
        )
        for i, record in enumerate(records)
    ]
    with db.transaction() as con:
        _require_files(con, proc, [row[1] for row in rows])
        _upsert_deltas(
            con,
            (
                "File_Name",
                "File_Val_Res",
                "Routing_Result",
                "Destination_Path",
                "To_Dl_Layer",
                "Validation_Status",
                "Copy_Activity_Status",
                "Process_Key",
                "Ref_Tracking_Ids",
            ),
            rows,
        )
    return None


# ---------------------------------------------------------------- alerts


@procedure("sp_alert_Handler", "Alert_validation_Type", "FilenameTemplate_id", "remarks", "tracking_id", "FK_File_id")
def sp_alert_handler(
    db: DatabaseSession,
    Alert_validation_Type: object,
    FilenameTemplate_id: object,
    remarks: object,
    tracking_id: object,
    FK_File_id: object,
) -> None:
    """Raises an alert: one T_Alerts row per tracking id, file and alert type.

    The same alert sent again (its first answer lost) adds nothing: the first
    row stays. An alert about no file is known by its tracking id, type and
    remarks.
    """
    proc = "sp_alert_Handler"
    alert_type = _id_text(proc, "@Alert_validation_Type", Alert_validation_Type, "name", "given")
    tracking = _id_text(proc, "@tracking_id", tracking_id, "tracking", "a tracking id") if _given(tracking_id) else None
    fnt = _whole_number(proc, "@FilenameTemplate_id", FilenameTemplate_id)
    file_id = _whole_number(proc, "@FK_File_id", FK_File_id) if _given(FK_File_id) else None
    alert = (alert_type, fnt, _text(remarks), tracking, file_id)
    with db.transaction() as con:
        if file_id is not None:
            _require_files(con, proc, [file_id])
        if not _alert_raised(con, alert):
            con.execute(
                "INSERT INTO T_Alerts (Alert_Validation_Type, FK_FNT_Id, Remarks, Tracking_Id, FK_File_Id, Alert_Ts) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                (*alert, _now()),
            )
    return None


def _alert_raised(con: sqlite3.Connection, alert: tuple[str, int, str | None, str | None, int | None]) -> bool:
    """Whether the alert is there already: the same type and tracking id (without regard to case) and file,
    and for an alert about no file the same remarks (exactly)."""
    alert_type, _, remarks, tracking, file_id = alert
    found = con.execute(
        "SELECT 1 FROM T_Alerts WHERE Alert_Validation_Type = ? COLLATE NOCASE"
        + (" AND Tracking_Id IS NULL" if tracking is None else " AND Tracking_Id = ? COLLATE NOCASE")
        + (" AND FK_File_Id = ?" if file_id is not None else " AND FK_File_Id IS NULL AND Remarks IS ?"),
        (alert_type, *(() if tracking is None else (tracking,)), file_id if file_id is not None else remarks),
    ).fetchone()
    return found is not None


# ---------------------------------------------------------------- attribute logs


ATTRIBUTE_ROW_KEYS = ("PK_file_id", "FK_File_Attribute_Id", "File_Attribute_Name", "File_Attribute_Value")


@procedure("sp_insert_T_file_attribute_details_new", "json")
def sp_insert_t_file_attribute_details_new(db: DatabaseSession, json: object) -> None:
    """Stores the extracted attribute values of a batch: one row per file and attribute.

    A file's row for an attribute is written once: sent again, its values
    replace the stored ones (a validation result already there stays); of two
    rows for the same file and attribute in one call, the later one counts.
    """
    proc = "sp_insert_T_file_attribute_details_new"
    rows = _json_nested_objects(proc, json, ATTRIBUTE_ROW_KEYS)
    latest: dict[tuple[int, int], tuple[Any, ...]] = {}
    for i, row in enumerate(rows):
        mapping = row.get("FNT_File_Attribute_Mapping_Id")
        file_id = _whole_number(proc, "row {} PK_file_id", row["PK_file_id"], i)
        attribute_id = _whole_number(proc, "row {} FK_File_Attribute_Id", row["FK_File_Attribute_Id"], i)
        latest.pop((file_id, attribute_id), None)  # the later row counts, in the later row's place
        latest[(file_id, attribute_id)] = (
            _whole_number(proc, "row {} FNT_File_Attribute_Mapping_Id", mapping, i) if _given(mapping) else None,
            _limited_text(proc, "row {} File_Attribute_Name", row["File_Attribute_Name"], "name", i),
            _limited(proc, "row {} File_Attribute_Value", _value_text(row["File_Attribute_Value"]), "path", i),
            _limited_text(proc, "row {} Value_DataType", row.get("Value_DataType"), "datatype", i),
            _bit(proc, "row {} Validation_Needed", row.get("Validation_Needed"), i),
            _limited_text(proc, "row {} Validation_Type", row.get("Validation_Type"), "name", i),
        )
    with db.transaction() as con:
        _require_files(con, proc, [file_id for file_id, _ in latest])
        present = _attribute_rows_present(con, [file_id for file_id, _ in latest])
        now = _now()
        _execute_many(
            con,
            "UPDATE T_File_Attribute_Details SET FK_FNT_File_Attribute_Mapping_Id = ?, File_Attribute_Name = ?,"
            " File_Attribute_Value = ?, Value_DataType = ?, Validation_Needed = ?, Validation_Type = ?"
            " WHERE FK_File_Id = ? AND FK_File_Attribute_Id = ?",
            [(*values, *key) for key, values in latest.items() if key in present],
        )
        _execute_many(
            con,
            "INSERT INTO T_File_Attribute_Details (FK_File_Id, FK_File_Attribute_Id, FK_FNT_File_Attribute_Mapping_Id,"
            " File_Attribute_Name, File_Attribute_Value, Value_DataType, Validation_Needed, Validation_Type,"
            " Created_Ts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [(*key, *values, now) for key, values in latest.items() if key not in present],
        )
    return None


def _attribute_rows_present(con: sqlite3.Connection, file_ids: Sequence[int]) -> set[tuple[int, int]]:
    """The (file id, attribute id) pairs of the files that have an attribute row."""
    query = "SELECT DISTINCT FK_File_Id, FK_File_Attribute_Id FROM T_File_Attribute_Details WHERE FK_File_Id IN ({})"
    return {
        (int(file_id), int(attribute_id))
        for file_id, attribute_id in _rows_in(con, query, list(dict.fromkeys(file_ids)))
    }


@procedure("sp_update_file_attribute_validation_new", "json")
def sp_update_file_attribute_validation_new(db: DatabaseSession, json: object) -> None:
    """Stores per-attribute validation results on the file's attribute rows (a row is added if none exists)."""
    proc = "sp_update_file_attribute_validation_new"
    details = _json_nested_objects(proc, json, ("FK_File_Attribute_Id", "File_id", "validation_status"))
    parsed = [
        (
            _whole_number(proc, "detail {} File_id", d["File_id"], i),
            _whole_number(proc, "detail {} FK_File_Attribute_Id", d["FK_File_Attribute_Id"], i),
            _bit(proc, "detail {} validation_status", d["validation_status"], i),
        )
        for i, d in enumerate(details)
    ]
    with db.transaction() as con:
        _require_files(con, proc, [file_id for file_id, _, _ in parsed])
        _record_validations(con, parsed)
    return None


def _record_validations(con: sqlite3.Connection, results: Sequence[tuple[int, int, int | None]]) -> None:
    """Sets Validation_Status on the rows of each (file id, attribute id); adds a row where there is none.

    Results apply in order: of several results for the same file and attribute, the last one stays.
    """
    present = _attribute_rows_present(con, [file_id for file_id, _, _ in results])
    now = _now()
    additions, updates = [], []
    for file_id, attribute_id, status in results:
        if (file_id, attribute_id) in present:
            updates.append((status, now, file_id, attribute_id))
        else:
            present.add((file_id, attribute_id))
            additions.append((file_id, attribute_id, attribute_id, status, now, now))
    _execute_many(
        con,
        "INSERT INTO T_File_Attribute_Details (FK_File_Id, FK_File_Attribute_Id, File_Attribute_Name,"
        " Validation_Needed, Validation_Status, Created_Ts, Validated_Ts) "
        "VALUES (?, ?, (SELECT File_Attribute_Name FROM T_MST_File_Attribute WHERE PK_File_Attribute_Id = ?),"
        " 1, ?, ?, ?)",
        additions,
    )
    # After the additions: a later result for a pair added here updates the added row.
    _execute_many(
        con,
        "UPDATE T_File_Attribute_Details SET Validation_Status = ?, Validated_Ts = ? "
        "WHERE FK_File_Id = ? AND FK_File_Attribute_Id = ?",
        updates,
    )


# ---------------------------------------------------------------- pickup time


@procedure("sp_insert_filepickupts", "Job_Run_Id", "end_date", "FNT_ID")
def sp_insert_filepickupts(db: DatabaseSession, Job_Run_Id: object, end_date: object, FNT_ID: object) -> None:
    """Sets the template's last pickup time to the end of the window a run picked up, and logs it once per
    template, job run and end date (sent again, it adds no second log row)."""
    proc = "sp_insert_filepickupts"
    fnt = _whole_number(proc, "@FNT_ID", FNT_ID)
    moment = _timestamp(proc, "@end_date", end_date)
    job = _id_text(proc, "@Job_Run_Id", Job_Run_Id, "id", "a job run id") if _given(Job_Run_Id) else None
    end, logged_end = datetime_text(moment), datetime_text(_whole_seconds(moment))  # the log keeps whole seconds
    with db.transaction() as con:
        _require_template(con, proc, fnt)
        con.execute("UPDATE T_META_File_Standard_Schema SET LastFilePickup_Ts = ? WHERE FNT_Id = ?", (end, fnt))
        same_job = "Job_Run_Id IS NULL" if job is None else "Job_Run_Id = ? COLLATE NOCASE"
        logged = con.execute(
            f"SELECT 1 FROM T_File_Pickup_Log WHERE FK_FNT_Id = ? AND End_Date = ? AND {same_job}",
            (fnt, logged_end, *(() if job is None else (job,))),
        ).fetchone()
        if logged is None:
            con.execute(
                "INSERT INTO T_File_Pickup_Log (FK_FNT_Id, Job_Run_Id, End_Date, Logged_Ts) VALUES (?, ?, ?, ?)",
                (fnt, job, logged_end, _now()),
            )
    return None
