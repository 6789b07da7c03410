"""Reaching the metadata database as on a cluster: result sets behind update counts, transient
errors tried again (connections and reads only), connections closed with their objects, and
Py4J errors printed as one line."""

import pytest

from fakes import FakeConnection, FakeProvider, FakeResultSet, FakeStatement
from my_package.intake import IntakeRun
from my_package.ledger import updatinglogs
from my_package.registry import databasereaders
from my_package.sqllink import DBconnection

SCHEMA_ROW = {"FK_Incoming_frequnit": "min", "Incoming_freqvalue": 5, "FV_Needed": 1}
PY4J_TRACE = (
    "An error occurred while calling o123.execute.\n"
    ": com.microsoft.sqlserver.jdbc.SQLServerException: Database 'meta' on server 'srv' is not currently available."
    "\n  Please retry the connection later.\n"
    "\tat com.microsoft.sqlserver.jdbc.SQLServerException.makeFromDatabaseError(SQLServerException.java:265)\n"
    "\tat py4j.Gateway.invoke(Gateway.java:282)\n"
    "Caused by: java.net.SocketException: Connection reset\n"
    "\t... 12 more\n"
)


class JavaObject:
    """A Java exception through the gateway; getErrorCode only where the Java class has it."""

    def __init__(self, code=None, cause=None):
        self.cause = cause
        if code is not None:
            self.getErrorCode = lambda: code

    def getCause(self):
        return self.cause


class GatewayError(Exception):
    """Shaped like py4j's Py4JJavaError: a text and, maybe, the Java exception."""

    def __init__(self, text, java=None):
        super().__init__(text)
        if java is not None:
            self.java_exception = java


def failing(*errors):
    """A provider whose first calls fail with the errors, then give a connection."""
    provider = FakeProvider({"T_META_File_Standard_Schema": [SCHEMA_ROW]})
    pending = list(errors)
    give = provider.fn_get_connection

    def fn_get_connection():
        if pending:
            provider.calls += 1
            raise pending.pop(0)
        return give()

    provider.fn_get_connection = fn_get_connection
    return provider


@pytest.fixture(autouse=True)
def quick_retries(monkeypatch):
    monkeypatch.setattr(DBconnection, "retry_base_delay", 0.001)
    monkeypatch.setattr(DBconnection, "retry_max_delay", 0.002)


@pytest.mark.parametrize(
    "error, transient",
    [
        (GatewayError("login failed", JavaObject(40613)), True),  # the number from getErrorCode
        (GatewayError("wrapped", JavaObject(0, cause=JavaObject(10928))), True),  # from a cause
        (GatewayError("Login failed for user. Error: 40613", JavaObject(18456)), False),  # getErrorCode decides
        (GatewayError("no Java object here: Msg 40501, Level 16"), True),  # read from the text
        (GatewayError("[SQL Server]Service busy (40197) (SQLExecDirectW)"), True),
        (GatewayError("Error code 4815."), False),  # a number, but not a transient one
        (KeyError("access_token"), False),
    ],
)
def test_opening_a_connection_is_tried_again_only_after_a_transient_error(error, transient, lines):
    provider = failing(error)
    if transient:
        reader = databasereaders(provider, 7, "job-1")
        assert provider.calls == 2 and reader.con is provider.connection
        assert any(line.startswith("Transient database error ") for line in lines())
    else:
        with pytest.raises(type(error)):
            databasereaders(provider, 7, "job-1")
        assert provider.calls == 1


def test_attempts_are_bounded(monkeypatch, lines):
    monkeypatch.setattr(DBconnection, "retry_attempts", 3)
    provider = failing(*[GatewayError("busy", JavaObject(40501)) for _ in range(5)])
    with pytest.raises(GatewayError, match="busy"):
        databasereaders(provider, 7, "job-1")
    assert provider.calls == 3
    assert "giving up after 3 attempt(s)" in lines()[-1]


@pytest.mark.parametrize("setting, value", [("retry_attempts", 0), ("retry_attempts", "3"), ("retry_base_delay", -1)])
def test_a_bad_retry_setting_is_named(monkeypatch, setting, value):
    monkeypatch.setattr(DBconnection, setting, value)
    with pytest.raises(ValueError, match=f"DBconnection.{setting}"):
        databasereaders(FakeProvider(), 7, "job-1")


class CountsFirstStatement(FakeStatement):
    """SQL Server's driver for a procedure without SET NOCOUNT ON: update counts, then the result set."""

    def __init__(self, connection, text, counts, with_rows):
        super().__init__(connection, text)
        self.results = [*counts, *(["rows"] if with_rows else [])]

    def execute(self):
        super().execute()
        return self.results[0] == "rows"

    def getResultSet(self):
        return FakeResultSet(self._rows or []) if self.results[:1] == ["rows"] else None

    def getUpdateCount(self):
        return self.results[0] if self.results and self.results[0] != "rows" else -1

    def getMoreResults(self):
        self.results.pop(0)
        return self.results[:1] == ["rows"]


class CountsFirstConnection(FakeConnection):
    def __init__(self, answers, counts, with_rows=True):
        super().__init__(answers)
        self.counts = counts
        self.with_rows = with_rows

    def prepareCall(self, text):
        statement = CountsFirstStatement(self, text, self.counts, self.with_rows)
        self.statements.append(statement)
        return statement


@pytest.mark.parametrize("counts", [[], [0], [2, 1]])
def test_a_read_reaches_its_rows_past_update_counts(counts, lines):
    con = CountsFirstConnection(
        {
            "sp_insert_T_file_info": [
                {"File_Name": "a.csv", "FK_FNT_Id": "7", "PK_File_Id": "501", "File_path": "/Volumes/c/s/v/a.csv"}
            ]
        },
        counts,
    )
    logs = updatinglogs(FakeProvider(connection=con), "crm", "Bronze", "7", "J1", "False", "a", None)
    entries = logs.fn_log_List_of_Files([{"CreatedTime": "t", "FileName": "a.csv", "FilePath": "/Volumes/c/s/v/a.csv"}])
    assert [e["PK_file_id"] for e in entries] == [501]


def test_a_read_without_a_result_set_fails_naming_the_statement():
    con = CountsFirstConnection({}, [3], with_rows=False)
    reader = databasereaders(FakeProvider(connection=con), 7, "job-1")
    with pytest.raises(RuntimeError, match="no result set for the read: select Incoming_freqvalue"):
        reader.fn_get_file_schema_details()


def scripted(failures, rows):
    """A connection whose statements fail with the given errors, in turn, before answering with rows."""
    pending = list(failures)

    def answer(text):
        return pending.pop(0) if pending else rows

    return FakeConnection(answer)


def test_a_read_is_sent_again_after_a_transient_error_on_a_fresh_statement(lines):
    con = scripted([GatewayError("failover", JavaObject(40613))], [SCHEMA_ROW])
    reader = databasereaders(FakeProvider(connection=con), 7, "job-1")
    assert reader.fn_get_file_schema_details()[0]["FV_Needed"] == 1
    assert len(con.statements) == 2 and con.texts[0] == con.texts[1]
    assert con.statements[0].closed  # the failed attempt's statement


def test_a_write_is_sent_again_after_a_transient_error_and_registration_is_not(lines):
    # The writing procedures are idempotent: a write sent again after an unknown outcome adds no row.
    con = scripted([GatewayError("failover", JavaObject(40613))], [])
    logs = updatinglogs(FakeProvider(connection=con), "crm", "Bronze", "7", "J1", "False", "a", None)
    lines()
    logs.fn_log_attribute_values("[]")
    assert len(con.statements) == 2 and con.texts[0] == con.texts[1]
    assert con.statements[0].closed  # the failed attempt's statement
    assert any("Transient database error 40613 while writing to the database (attempt 1" in line for line in lines())
    con = scripted([GatewayError("failover", JavaObject(40613))], [])
    logs = updatinglogs(FakeProvider(connection=con), "crm", "Bronze", "7", "J1", "False", "a", None)
    assert logs.fn_log_List_of_Files([]) is None  # sp_insert_T_file_info: its failure is printed, not retried
    assert len(con.statements) == 1


def test_a_py4j_error_prints_as_its_java_exception_line(lines):
    con = FakeConnection(lambda text: GatewayError(PY4J_TRACE, JavaObject(0)))
    reader = databasereaders(FakeProvider(connection=con), 7, "job-1")
    lines()
    assert reader.fn_get_list_of_attributes(7) is None
    assert lines() == [
        "com.microsoft.sqlserver.jdbc.SQLServerException: Database 'meta' on server 'srv' is not currently "
        "available.   Please retry the connection later."
    ]


class ClosableConnection(FakeConnection):
    closes = 0

    def close(self):
        self.closes += 1


class PathObject:
    def __init__(self, fails):
        self.fails = fails

    def fn_calculate_file_path(self, fnt_id, filename, status, file_id, reqpath, srcpath):
        if self.fails:
            raise LookupError("no target folder")
        return srcpath[1:], f"{reqpath['Success']}/{filename}", "Success"


class Logs:
    def __getattr__(self, name):
        return lambda *args, **kwargs: None


def process_one_file(con, fails):
    """fn_process_files of a one-file batch whose attribute reader holds `con`; with `fails`, the
    batch's path calculation raises LookupError."""
    batch = [{"FileName": "a.csv", "FK_FNT_Id": 7, "PK_file_id": 1, "FilePath": "/Volumes/c/s/v/a.csv"}]
    IntakeRun("crm", "False", "False", "7", "a").fn_process_files(
        batch,
        Logs(),
        "job-1",
        "pipe-1",
        source_dl_layer="Landing",
        dbcon=FakeProvider(connection=con),
        fv_flag=0,
        dbasecon=PathObject(fails),
        updlogs=Logs(),
        path={"Success": "/Volumes/c/s/ok"},
    )


@pytest.mark.parametrize("fails", [False, True])
def test_a_batch_closes_the_connection_of_its_attribute_reader_however_it_ends(fails, lines):
    con = ClosableConnection()
    if fails:
        with pytest.raises(LookupError):
            process_one_file(con, fails)
    else:
        process_one_file(con, fails)
    assert con.closes == 1


class InterruptedClose(FakeConnection):
    def __init__(self, interrupt):
        super().__init__()
        self.interrupt = interrupt

    def close(self):
        raise self.interrupt


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("fails", [False, True])
def test_an_interrupt_while_closing_is_never_swallowed(interrupt, fails, lines):
    # The batch's own error goes on when there is one; otherwise the interrupt is raised.
    with pytest.raises(LookupError if fails else interrupt):
        process_one_file(InterruptedClose(interrupt), fails)
    printed = lines()
    assert not any(line.startswith("Closing the database connection of") for line in printed)
    assert any("Closing the database connections was interrupted" in line for line in printed) == fails
