"""Stand-ins for what the JVM gateway gives a cluster's Python: Py4J errors and the JDBC
objects of the metadata database (result sets, statements, connections), a connection
provider, and a reader of statements as SQL Server reads them.

Unit tests of the modules use them to see exactly which statements are sent
and to script what the database answers, without the local workspace.
"""

import re
import types
import uuid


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


def java_object_only(java_class, message):
    """A Py4J error whose text names no class: only its Java object tells it."""
    error = FakePy4JJavaError(java_class, message)
    error.args = ("the call failed",)
    return error


# The shapes in which a platform's Java error reaches Python: its Java object, the Py4J text alone (call
# line, then the Java exception line), or a text whose first line starts with the Java class (as some
# wrappers give it). Each maker takes the Java class and the message.
JAVA_ERROR_SHAPES = {
    "Java object": java_object_only,
    "Py4J call line": lambda java_class, message: Exception(str(FakePy4JJavaError(java_class, message))),
    "Java class first": lambda java_class, message: Exception(
        f"{java_class}: {message}\n\tat com.databricks.backend.daemon.dbutils.FSUtils$.mv(DBUtilsCore.scala)"
    ),
}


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
