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
def test_a_writing_procedure_reports_its_changes_before_its_rows_when_set_to(workspace, update_counts):
    with workspace.database_settings(update_counts=update_counts):
        connection = workspace.connect()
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


def test_sessions_beyond_the_limit_are_refused_until_one_closes(workspace):
    with workspace.database_settings(session_limit=2):
        first, second = workspace.connect(), workspace.connect()
        with pytest.raises(SQLServerException, match="session limit for the database is 2") as failure:
            workspace.connect()
        assert failure.value.java_exception.getErrorCode() == 10928
        assert str(failure.value).startswith(
            "An error occurred while calling z:java.sql.DriverManager.getConnection.\n"
        )
        first.close()
        first.close()  # closing twice frees one session
        third = workspace.connect()
        assert workspace.sessions().open == 2
        second.close(), third.close()
    assert workspace.sessions().open == 0


def test_transient_errors_are_injected_by_number_on_connect_and_per_statement_kind(workspace, connection):
    with workspace.database_faults(transient_connect=[40613], transient_read=[40501], transient_write=[40197]):
        with pytest.raises(SQLServerException, match="is not currently available") as on_connect:
            workspace.connect()
        with pytest.raises(SQLServerException, match="currently busy") as on_read:
            connection.prepareCall(READ).execute()
        connection.prepareCall(READ).execute()  # each number fails one call
        with pytest.raises(SQLServerException, match="encountered an error") as on_write:
            connection.prepareCall(REGISTER).execute()
        workspace.connect().close()
    codes = [e.value.java_exception.getErrorCode() for e in (on_connect, on_read, on_write)]
    assert codes == [40613, 40501, 40197]
    assert str(on_read.value).splitlines()[0].endswith(".execute.")
    assert workspace.metadata.query("SELECT COUNT(*) AS n FROM T_File_Info") == [{"n": 0}]  # the write wrote nothing
