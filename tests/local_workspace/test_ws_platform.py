"""The metadata database behaves as Azure SQL does for a JDBC client: update counts before the rows
of a writing procedure, a cap on sessions, and transient errors by number."""

from __future__ import annotations

import pytest

from local_workspace import SQLServerException
from lw_helpers import json_text

REGISTER = ("EXEC dbo.sp_insert_T_file_info @json = '{files}', @fntid='7' , @jobid='J1'").format(
    files=json_text([{"CreatedTime": "2026-12-06 09:41:00", "FileName": "a.csv", "FilePath": "/Volumes/c/s/v/a.csv"}])
)
READ = "exec [dbo].[sp_get_filepickuptime] @fntid='7'"


@pytest.mark.parametrize("update_counts", [True, False])
def test_a_writing_procedure_reports_its_changes_before_its_rows_when_set_to(small_workspace, update_counts):
    with small_workspace.database_settings(update_counts=update_counts):
        connection = small_workspace.connect()
        register, read = connection.prepareCall(REGISTER), connection.prepareCall(READ)
        assert read.execute() is True  # a procedure that only reads reports no count
        if update_counts:
            assert register.execute() is False
            assert (register.getResultSet(), register.getUpdateCount()) == (None, 1)
            assert register.getMoreResults() is True
        else:
            assert register.execute() is True
        rows = register.getResultSet()
        assert rows.next() and rows.getString("File_Name") == "a.csv"
        assert register.getMoreResults() is False
        assert (register.getResultSet(), register.getUpdateCount()) == (None, -1)


def _results(statement):
    """Every result of an executed statement in order: ("count", n) or ("rows", k)."""
    results = []
    while True:
        rows = statement.getResultSet()
        if rows is not None:
            count = 0
            while rows.next():
                count += 1
            results.append(("rows", count))
        elif statement.getUpdateCount() != -1:
            results.append(("count", statement.getUpdateCount()))
        else:
            return results
        statement.getMoreResults()


PICKUP = "EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='2026-12-06 10:00:00', @FNT_ID='7'"
ALERT = (
    "EXEC dbo.sp_alert_Handler @Alert_validation_Type='Size', @FilenameTemplate_id='7', @remarks='r', "
    "@tracking_id='J1-7', @FK_File_id=None"
)


# One update count per writing statement of a procedure, as the driver reports them (an UPDATE then an INSERT
# gives 1 then 1, never a merged 2), then its result set; reading procedures report no count.
@pytest.mark.parametrize(
    "text, expected",
    [
        (PICKUP, [("count", 1), ("count", 1)]),
        (ALERT, [("count", 1)]),
        (REGISTER, [("count", 1), ("rows", 1)]),
        (READ, [("rows", 1)]),
    ],
)
def test_each_writing_statement_of_a_procedure_reports_its_own_update_count(connection, text, expected):
    statement = connection.prepareCall(text)
    assert statement.execute() is (expected[0][0] == "rows")
    assert _results(statement) == expected


@pytest.mark.parametrize(
    "number, state",
    [
        (2812, "S00062"),
        (208, "S0002"),
        (2627, "23000"),
        (2601, "23000"),
        (547, "23000"),
        (1205, "40001"),
        (50000, "S0001"),
        (0, None),
    ],
)
def test_a_server_error_carries_its_number_and_the_sqlstate_the_driver_derives(number, state):
    java = SQLServerException("failed", number).java_exception
    assert (java.getErrorCode(), java.getSQLState()) == (number, state)


def test_sessions_beyond_the_limit_are_refused_until_one_closes(small_workspace):
    with small_workspace.database_settings(session_limit=2):
        first, second = small_workspace.connect(), small_workspace.connect()
        with pytest.raises(SQLServerException, match="session limit for the database is 2") as failure:
            small_workspace.connect()
        assert failure.value.java_exception.getErrorCode() == 10928
        assert str(failure.value).startswith(
            "An error occurred while calling z:java.sql.DriverManager.getConnection.\n"
        )
        first.close()
        first.close()  # closing twice frees one session
        third = small_workspace.connect()
        assert small_workspace.sessions().open == 2
        second.close(), third.close()
    assert small_workspace.sessions().open == 0


def test_transient_errors_are_injected_by_number_on_connect_and_per_statement_kind(small_workspace, connection):
    with small_workspace.database_faults(transient_connect=[40613], transient_read=[40501], transient_write=[40197]):
        with pytest.raises(SQLServerException, match="is not currently available") as on_connect:
            small_workspace.connect()
        with pytest.raises(SQLServerException, match="currently busy") as on_read:
            connection.prepareCall(READ).execute()
        connection.prepareCall(READ).execute()  # each number fails one call
        with pytest.raises(SQLServerException, match="encountered an error") as on_write:
            connection.prepareCall(REGISTER).execute()
        small_workspace.connect().close()
    codes = [e.value.java_exception.getErrorCode() for e in (on_connect, on_read, on_write)]
    assert codes == [40613, 40501, 40197]
    assert str(on_read.value).splitlines()[0].endswith(".execute.")
    assert small_workspace.metadata.query("SELECT COUNT(*) AS n FROM T_File_Info") == [
        {"n": 0}
    ]  # the write wrote nothing
