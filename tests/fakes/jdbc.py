"""Small stand-ins for JDBC objects, connection providers and dbutils, and
objects that record how they are called.

Unit tests of the modules use them to see exactly which statements are sent
and to script what the database answers, without the local workspace.
"""

import os
import re
import types
import urllib.parse
import uuid
from pathlib import Path


class FakeJavaThrowable:
    """A Java exception as py4j hands it to Python (Py4JJavaError.java_exception)."""

    def __init__(self, java_class, message):
        self.java_class, self.message = java_class, message

    def getClass(self):
        return types.SimpleNamespace(getName=lambda: self.java_class)

    def getMessage(self):
        return self.message

    def toString(self):
        return f"{self.java_class}: {self.message}"


class FakePy4JJavaError(Exception):
    """What a cluster's Python gets from a failed platform call: the call line, the Java exception line, the
    Java stack trace; `java_exception` is the Java object."""

    def __init__(self, java_class, message, call="o42.ls"):
        self.java_exception = FakeJavaThrowable(java_class, message)
        super().__init__(
            f"An error occurred while calling {call}.\n: {java_class}: {message}\n"
            "\tat com.databricks.backend.daemon.dbutils.FSUtils$.ls(DBUtilsCore.scala)\n"
            "\tat py4j.Gateway.invoke(Gateway.java)\n"
        )


def missing_file_error(path, call="o42.ls"):
    """dbutils.fs's error for a path that is not there."""
    return FakePy4JJavaError("java.io.FileNotFoundException", f"File {path} does not exist.", call)


# The twelve extension modules of the package, in the order of the run's
# collaborators.
MODULES = [
    "intake",
    "sqllink",
    "workspace",
    "pathkit",
    "registry",
    "harvest",
    "probe",
    "probebatch",
    "gauge",
    "trail",
    "ledger",
    "tabcheck",
]


class FakeResultSet:
    """Rows are dictionaries; labels are matched case-insensitively, as JDBC does."""

    def __init__(self, rows):
        self._rows = [{k.lower(): v for k, v in row.items()} for row in rows]
        self._at = -1

    def next(self):
        self._at += 1
        return self._at < len(self._rows)

    def _value(self, label):
        row = self._rows[self._at]
        if label.lower() not in row:
            raise LookupError(f"The column name {label} is not valid.")
        return row[label.lower()]

    def getString(self, label):
        value = self._value(label)
        return None if value is None else str(value)

    def getInt(self, label):
        value = self._value(label)
        return 0 if value is None else int(value)

    def getBoolean(self, label):
        value = self._value(label)
        return bool(value) if value is not None else False


class FakeStatement:
    def __init__(self, connection, text):
        self.connection = connection
        self.text = text
        self.closed = False
        self._rows = None

    def execute(self):
        answer = self.connection.answer(self.text)
        if isinstance(answer, BaseException):
            raise answer
        self._rows = answer
        return answer is not None

    def getResultSet(self):
        return FakeResultSet(self._rows or [])

    def close(self):
        self.closed = True


class FakeConnection:
    """Records every statement; `answer(text)` gives the rows of a read (a list
    of dicts), None for a statement without a result set, or an exception to
    raise. Pass `answers` as a callable or as a dict from a text fragment to
    the answer."""

    def __init__(self, answers=None):
        self.answers = answers or {}
        self.statements = []

    @property
    def texts(self):
        return [s.text for s in self.statements]

    def answer(self, text):
        if callable(self.answers):
            return self.answers(text)
        for fragment, answer in self.answers.items():
            if fragment in text:
                return answer
        return None

    def prepareCall(self, text):
        statement = FakeStatement(self, text)
        self.statements.append(statement)
        return statement

    def close(self):
        self.closed = True


class FakeProvider:
    """A connection provider: each fn_get_connection gives the same scripted
    FakeConnection (so a test sees all statements) and counts the calls."""

    def __init__(self, answers=None, connection=None):
        self.connection = connection or FakeConnection(answers)
        self.calls = 0

    def fn_get_connection(self):
        self.calls += 1
        return self.connection


class FakeEntry:
    """An entry of dbutils.fs.ls."""

    def __init__(self, path, name=None, is_dir=False, size=0):
        self.path = path
        self.name = name if name is not None else path.rstrip("/").rsplit("/", 1)[-1] + ("/" if is_dir else "")
        self.size = size
        self._is_dir = is_dir

    def isDir(self):
        return self._is_dir

    def __repr__(self):
        return f"FileInfo(path={self.path!r}, name={self.name!r}, size={self.size})"


class FakeFs:
    def __init__(self, listings=None):
        self.listings = listings or {}
        self.moves = []

    def ls(self, path):
        if path not in self.listings:
            raise missing_file_error(path)
        return list(self.listings[path])

    def mv(self, src, dst, recurse=False):
        self.moves.append((src, dst, recurse))
        return True


class FakeSecrets:
    def __init__(self, values):
        self.values = values
        self.reads = []

    def get(self, scope, key):
        self.reads.append((scope, key))
        return self.values[(scope, key)]


class FakeDbutils:
    def __init__(self, listings=None, secrets=None):
        self.fs = FakeFs(listings)
        self.secrets = FakeSecrets(secrets or {})


class VolumeFs:
    """dbutils.fs.ls over real folders, naming entries as Databricks does
    ("dbfs:/Volumes/...", folders ending in "/"). `refused` folders fail to
    list as a folder without access does."""

    def __init__(self, refused=()):
        self.refused = set(refused)

    def ls(self, path):
        local = path[len("dbfs:") :] if path.startswith("dbfs:") else path
        if local.rstrip("/") in self.refused:
            raise FakePy4JJavaError("java.nio.file.AccessDeniedException", f"Permission denied: {path}")
        if not os.path.isdir(local):
            raise missing_file_error(path)
        entries = []
        for name in sorted(os.listdir(local)):
            full = os.path.join(local.rstrip("/"), name)
            is_dir = os.path.isdir(full)
            entries.append(FakeEntry("dbfs:" + full + ("/" if is_dir else ""), is_dir=is_dir))
        return entries


class VolumeDbutils:
    def __init__(self, refused=()):
        self.fs = VolumeFs(refused)


def touch(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").close()


# ---- recorders of calls ----------------------------------------------------------


def answering_method(record, name, answers):
    """A method `name` that passes (name, args, kwargs) of each call to `record`
    and answers with answers[name] (called with the arguments when callable),
    or None."""

    def method(*args, **kwargs):
        record(name, args, kwargs)
        answer = answers.get(name)
        return answer(*args, **kwargs) if callable(answer) else answer

    return method


class CallRecorder:
    """Any method call is recorded in `calls` as (name, args, kwargs) and answered
    from `answers` (see answering_method)."""

    def __init__(self, **answers):
        self.calls = []
        self.answers = answers

    def __getattr__(self, name):
        return answering_method(lambda *call: self.calls.append(call), name, self.answers)


class Journal(list):
    """The calls of every journaled collaborator, in order: (who, what, args, kwargs)."""

    def names(self):
        return [f"{who}.{what}" for who, what, _, _ in self]

    def find(self, name):
        return [(a, k) for who, what, a, k in self if f"{who}.{what}" == name]


def journaled_class(journal, who, **answers):
    """A collaborator class whose constructor and method calls go to `journal` as
    (who, what, args, kwargs); a method answers from `answers` (see
    answering_method)."""

    class Journaled:
        def __init__(self, *args, **kwargs):
            journal.append((who, "__init__", args, kwargs))

        def __getattr__(self, name):
            return answering_method(lambda *call: journal.append((who, *call)), name, answers)

    return Journaled


class ChainRecorder:
    """Stands in for a session or data frame: records the chain of attributes and calls made on it."""

    def __init__(self):
        self.steps = []

    def __getattr__(self, name):
        self.steps.append(name)
        return self

    def __call__(self, *args):
        self.steps.append(args)
        return self


# --- statements as SQL Server reads them ---------------------------------------------
HOSTILE = [
    "it's.csv",
    "x'); DROP TABLE T_file_info;--.csv",
    "''",
    "naïve 'ü' 文件.csv",
]


def sql_call(text):
    """Reads `EXEC procedure @name = value, ...` the way SQL Server does: a
    quoted literal ends at a quote that is not doubled, and its doubled quotes
    stand for one. Returns the procedure and the parameters in order; anything
    that is not a parameter list (a second statement, say) fails, and so does a
    literal with text outside ASCII that is not a Unicode literal N'...' (SQL
    Server would read it in code page 1252), or an ASCII one that is."""
    head = re.match(r"EXEC (\S+) ", text)
    assert head, text
    params, at = [], head.end()
    while at < len(text):
        m = re.compile(r"\s*,?\s*(@\w+)\s*=\s*").match(text, at)
        assert m, f"not a parameter at {text[at:]!r}"
        at = m.end()
        if text.startswith(("'", "N'"), at):
            literal = re.compile(r"(N?)'((?:[^']|'')*)'").match(text, at)
            assert literal, f"unterminated literal at {text[at:]!r}"
            value = literal.group(2).replace("''", "'")
            assert bool(literal.group(1)) != value.isascii(), f"literal of the wrong kind at {text[at:]!r}"
            params.append((m.group(1), value))
            at = literal.end()
        else:
            bare = re.compile(r"[^,\s']+").match(text, at)
            params.append((m.group(1), bare.group(0)))
            at = bare.end()
    return head.group(1), params


def hostile_job_id(name):
    """A fresh job id that itself holds quotes, so each test's rows are its own."""
    return f"job'{name}'-{uuid.uuid4()}"


# --- local workspaces ------------------------------------------------------------------
def unique_catalog():
    """A catalog of its own for one test workspace."""
    return f"t_{uuid.uuid4().hex[:10]}"


def standard_layers(**bronze):
    """The standard layer rows of a local workspace (Landing, Bronze), copied; keyword arguments change
    Bronze's paths, None drops one."""
    from local_workspace.config import DEFAULT_LAYERS

    landing, standard_bronze = (dict(row) for row in DEFAULT_LAYERS)
    changed = {**standard_bronze, **bronze}
    return [landing, {key: value for key, value in changed.items() if value is not None}]


# --- whole runs ------------------------------------------------------------------------
CSV_CHECKS = [
    {"name": "size", "datatype": "int", "validation_type": "gt_0"},
    {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
]


def template(fnt_id, **extra):
    base = {
        "fnt_id": fnt_id,
        "source_system": f"src{fnt_id}",
        "file_template": "orders_",
        "file_type": "csv",
        "batch_size": 2,
        "fv_needed": True,
        "attributes": CSV_CHECKS,
    }
    return {**base, **extra}


def run(ws, fnt_id, hierarchy="False", as_int=False):
    t = ws.template(fnt_id)
    from my_package.intake import IntakeRun

    IntakeRun(t.source_system, hierarchy, "False", fnt_id if as_int else str(fnt_id), t.file_template).validate()


def files_under(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file())


def volumes(ws, *parts):
    return Path("/Volumes", ws.config.catalog, *parts)


# --- SAS URLs and what a test may print ------------------------------------------------
CONTAINER = "checks"
# A shown signature parameter (its name in any case or percent-encoding) must only ever hold REDACTED.
SIGNATURE_SHOWN = re.compile(r"(?i)(?<![A-Za-z0-9%])(?:s|%73)(?:i|%69)(?:g|%67)=(?!REDACTED\b)[A-Za-z0-9+/=%]+")
FIXED_TOKEN_PROVIDER = "org.apache.hadoop.fs.azurebfs.sas.FixedSASTokenProvider"

ISSUED_SIGNATURES = []  # every signature a test has put into a URL


class Tee:
    """A stream that also keeps what is written to it."""

    def __init__(self, stream, kept):
        self._stream, self._kept = stream, kept

    def write(self, text):
        self._kept.append(text)
        return self._stream.write(text)

    def __getattr__(self, name):
        return getattr(self._stream, name)


def in_query(text):
    return urllib.parse.quote(text, safe="")


def read_csv_text(spark, tmp_path, text):
    path = tmp_path / "data.csv"
    path.write_text(text)
    return spark.read.format("csv").option("header", "true").load(str(path))


class Untouchable:
    """A data frame or session that fails any use of it."""

    def __getattr__(self, name):
        raise AssertionError(f"it was used: .{name}")

    def __getitem__(self, name):
        raise AssertionError(f"it was used: [{name!r}]")


def abfs_settings(host, token):
    return [
        ("fs.azure.account.auth.type." + host, "SAS"),
        ("fs.azure.sas.token.provider.type." + host, FIXED_TOKEN_PROVIDER),
        ("fs.azure.sas.fixed.token." + host, token),
    ]
