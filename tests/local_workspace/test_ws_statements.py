"""Statement texts accepted the way SQL Server accepts them, and the JDBC objects that run them."""

from __future__ import annotations

from datetime import datetime

import pytest

from local_workspace import SQLServerException
from local_workspace.database import parse_statement
from local_workspace.database.jdbc import LocalResultSet, parse_jdbc_url
from local_workspace.database.engine import ResultTable
from lw_helpers import execute, register_files

LAYER_SELECT = (
    "select * from T_MST_file_path fp inner join T_mst_dl_layer la on la.PK_Dl_Layer_Id=fp.fk_dl_layer_id  \n"
    "where la.PK_Dl_Layer_Id = (select PK_Dl_Layer_Id from T_mst_DL_layer where Dl_Layer_Name='Landing') or "
    "la.PK_Dl_Layer_Id = (select PK_Dl_Layer_Id from T_mst_DL_layer where Dl_Layer_Name='Bronze')"
)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("EXEC dbo.[sp_x] @a ='it''s' ,@b='x' , @c=None", {"a": "it's", "b": "x", "c": "None"}),
        (
            "EXEC dbo.sp_x @json = '[{\"n\": \"a''b\"}]', @fntid='7' , @jobid='j'",
            {"json": '[{"n": "a\'b"}]', "fntid": "7", "jobid": "j"},
        ),
        ("EXEC dbo.sp_get_mapped_attributes @fnt_id = 12", {"fnt_id": 12}),
        ("exec [dbo].[sp_x] @v=-3.5,@w=NULL,@e=''", {"v": -3.5, "w": None, "e": ""}),
        ("EXEC sp_x @t='a, @b=c; ''--'", {"t": "a, @b=c; '--"}),
        ("EXEC dbo.[sp_x] @key='IntakeRun',@ref_tracking_ids=None", {"key": "IntakeRun", "ref_tracking_ids": "None"}),
        ("EXEC dbo.[sp_x] @r=True ;", {"r": "True"}),
        ("EXEC sp_x @u=N'\u00e9t\u00e9'", {"u": "\u00e9t\u00e9"}),
        # a plain literal is read in code page 1252; a Unicode literal keeps everything
        (
            "EXEC sp_x @p='\u6ce8\u6587_caf\u00e9 \U0001f600 \udcff', @u=n'\u6ce8\u6587 \U0001f600 it''s'",
            {"p": "??_caf\u00e9 ?? ?", "u": "\u6ce8\u6587 \U0001f600 it's"},
        ),
        ("EXEC sp_x", {}),
    ],
)
def test_procedure_arguments_are_read_as_sql_server_reads_them(text, expected):
    assert parse_statement(text).arguments == expected


@pytest.mark.parametrize(
    "text",
    [
        "exec [dbo].[sp_get_filepickuptime] @fntid='7'",
        "EXEC dbo.sp_get_filepickuptime @fntid = '7'",
        "EXEC dbo.[sp_get_filepickuptime] @fntid=7",
        "execute SP_GET_FILEPICKUPTIME @FNTID='7';",
        "  exec\n[dbo] . [sp_get_filepickuptime]   @fntid =N'7'  ",
    ],
)
def test_procedure_names_in_every_spelling_reach_the_procedure(connection, text):
    assert execute(connection, text) == (True, [{"LastFilePickup_Ts": None}])


# Each refused statement: its problem, SQL Server's error number and the SQLState the driver derives from it.
@pytest.mark.parametrize(
    "text, problem, number, state",
    [
        ("EXEC dbo.sp_alert_Handler @remarks='unclosed", "Unclosed quotation mark", 102, "S0001"),
        ("EXEC dbo.sp_get_filepickuptime @fntid '7'", "Expected '='", 102, "S0001"),
        ("EXEC dbo.sp_get_filepickuptime @fntid='7' @x='1'", "Expected ','", 102, "S0001"),
        ("EXEC a.dbo.sp_get_filepickuptime @fntid='7'", "at most two parts", 102, "S0001"),
        ("EXEC dbo.sp_get_filepickuptime @fntid='7', @FNTID='8'", "more than once", 102, "S0001"),
        ("update T_File_Info set File_Name='x'", "Only EXEC", 102, "S0001"),
        ("EXEC dbo.sp_no_such_thing @a='1'", "Could not find stored procedure 'dbo.sp_no_such_thing'", 2812, "S00062"),
        (
            "EXEC sales.sp_get_filepickuptime @fntid='7'",
            "Could not find stored procedure 'sales.sp_get_filepickuptime'",
            2812,
            "S00062",
        ),
        (
            "EXEC dbo.sp_get_filepickuptime @fnt='7'",
            "@fnt is not a parameter for procedure sp_get_filepickuptime",
            8145,
            "S0001",
        ),
        ("EXEC dbo.sp_get_filepickuptime", "expects parameter '@fntid', which was not supplied", 201, "S0004"),
        ("select * from no_such_table", "Invalid object name 'no_such_table'.", 208, "S0002"),
        ("select no_such_column from T_File_Info", "Invalid column name 'no_such_column'.", 207, "S0001"),
        (
            "EXEC dbo.sp_insert_filepickupts @Job_Run_Id='J', @end_date='x', @FNT_ID='7'",
            "must be a date-time",
            50000,
            "S0001",
        ),
    ],
)
def test_bad_statements_fail_with_the_problem_the_statement_and_the_server_error_number(
    connection, text, problem, number, state
):
    with pytest.raises(SQLServerException) as failure:
        execute(connection, text)
    assert problem in str(failure.value)
    assert text.strip() in str(failure.value)
    java = failure.value.java_exception
    assert (java.getErrorCode(), java.getSQLState()) == (number, state)


def test_selects_of_the_intake_run_read_layer_paths_and_template_settings(small_workspace, connection):
    catalog = small_workspace.catalog
    _, layers = execute(connection, LAYER_SELECT)
    assert [(r["Dl_Layer_Name"], r["Landing_Path"], r["Success_File_Path"]) for r in layers] == [
        ("Landing", f"{catalog}/raw/landing/{{sourcesystem}}", None),
        ("Bronze", None, f"{catalog}/bronze/success/{{sourcesystem}}"),
    ]
    _, iot = execute(
        connection,
        "select IOT_partition_name,IOT_folder_name from T_mst_file_standard_Schema where IS_IOT='True' and FNT_Id='8'",
    )
    assert iot == [{"IOT_partition_name": "p1", "IOT_folder_name": "f1"}]
    _, frequency = execute(
        connection,
        "select Incoming_freqvalue, FK_Incoming_frequnit,FV_Needed from T_META_File_Standard_Schema where fnt_id='7'",
    )
    assert frequency == [{"Incoming_freqvalue": "5", "FK_Incoming_frequnit": "min", "FV_Needed": "1"}]


def test_select_literals_are_read_in_the_code_page_unless_unicode(connection):
    _, rows = execute(connection, "select '\u6ce8\u6587' as plain, N'\u6ce8\u6587''s' as wide, 'caf\u00e9' as latin")
    assert rows == [{"plain": "??", "wide": "\u6ce8\u6587's", "latin": "caf\u00e9"}]


@pytest.mark.parametrize("joint", ["\\\n          ", "\n          ", " "])
def test_file_params_select_reads_type_and_batch_size_with_any_line_break(connection, joint):
    text = (
        "select typ.file_type ,fnt.batch_size from t_META_file_standard_Schema fnt inner join T_mst_file_type typ on "
        + joint
        + "fnt.fk_file_type_id=typ.pk_file_type_id  where FNT_ID='7'"
    )
    statement = connection.prepareCall(text)
    assert statement.execute() is True
    result = statement.getResultSet()
    assert result.next()
    assert (result.getString("File_Type"), result.getInt("Batch_Size")) == ("csv", 3)
    assert not result.next()


def test_a_connection_sees_other_writers_between_its_statements_and_blocks_none(small_workspace, connection):
    count = "select count(*) AS n from T_File_Info"
    assert execute(connection, count)[1] == [{"n": "0"}]
    with pytest.raises(SQLServerException):
        register_files(connection, 42, "J1", ["a.csv"])  # fails inside its transaction
    register_files(small_workspace.connect(), 7, "J1", ["a.csv"])
    assert execute(connection, count)[1] == [{"n": "1"}]


def test_a_select_carrying_a_second_statement_runs_neither(connection):
    register_files(connection, 7, "J1", ["a.csv"])
    with pytest.raises(SQLServerException, match="one statement at a time"):
        execute(connection, "select 1; delete from T_File_Info")
    assert execute(connection, "select count(*) AS n from T_File_Info")[1] == [{"n": "1"}]


def test_a_closed_connection_runs_nothing(connection):
    connection.close()
    with pytest.raises(SQLServerException, match="The connection is closed"):
        execute(connection, "select 1")


def test_execute_flag_tells_whether_a_result_set_came_back(connection):
    assert execute(connection, "select FNT_Id from T_META_File_Standard_Schema where FNT_Id = 999") == (True, [])
    assert execute(connection, "EXEC dbo.sp_get_mapped_attributes @fnt_id = 999") == (True, [])
    register_files(connection, 7, "J1", ["a.csv"])
    flag, rows = execute(
        connection,
        "EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='2024-05-01 10:00:00', @FNT_ID='7'",
    )
    assert (flag, rows) == (False, [])


def _result(columns, *rows) -> LocalResultSet:
    result = LocalResultSet(ResultTable(tuple(columns), tuple(rows)))
    assert result.next()
    return result


def test_getters_match_labels_case_insensitively_and_convert_like_jdbc():
    result = _result(["Batch_Size", "Flag", "Ts", "Name"], (12, 1, datetime(2024, 5, 1, 10, 0, 0, 500000), "x"))
    assert result.getString("batch_size") == "12"
    assert result.getInt("BATCH_SIZE") == 12
    assert result.getBoolean("flag") is True
    assert result.getString("Flag") == "1"
    assert result.getString("ts") == "2024-05-01 10:00:00.5"
    assert result.getString(4) == "x"


def test_sql_null_reads_as_none_zero_and_false():
    result = _result(["v"], (None,))
    assert (result.getString("v"), result.getInt("v"), result.getBoolean("v")) == (None, 0, False)


def test_datetime_without_fraction_reads_like_a_java_timestamp():
    assert _result(["t"], (datetime(2024, 5, 1, 10, 0),)).getString("t") == "2024-05-01 10:00:00.0"


def test_unknown_label_is_named_in_the_error():
    with pytest.raises(SQLServerException, match="The column name Validation_Needed is not valid"):
        _result(["Validtion_Needed"], (1,)).getBoolean("Validation_Needed")


def test_reading_before_next_or_after_the_last_row_fails():
    result = LocalResultSet(ResultTable(("v",), ((1,),)))
    with pytest.raises(SQLServerException, match="no current row"):
        result.getInt("v")
    assert result.next() and not result.next()
    with pytest.raises(SQLServerException, match="no current row"):
        result.getInt("v")


@pytest.mark.parametrize(
    "url, server, port, database",
    [
        ("jdbc:sqlserver://kelvo.database.windows.net;databaseName=zuma", "kelvo.database.windows.net", None, "zuma"),
        ("jdbc:sqlserver://kelvo:1433;databaseName=zuma", "kelvo", 1433, "zuma"),
    ],
)
def test_jdbc_url_of_server_and_database(url, server, port, database):
    parsed = parse_jdbc_url(url)
    assert (parsed.server, parsed.port, parsed.database) == (server, port, database)


@pytest.mark.parametrize(
    "url",
    ["jdbc:sqlserver://kelvo;databaseName=zuma;encrypt=true", "jdbc:mysql://kelvo;databaseName=zuma", "kelvo"],
)
def test_other_jdbc_urls_are_refused(url):
    with pytest.raises(SQLServerException, match="not supported"):
        parse_jdbc_url(url)


def test_connection_prints_server_and_database_but_never_the_token(small_workspace, connection):
    shown = repr(connection)
    assert shown == (
        f"LocalSqlConnection(server={small_workspace.config.server!r}, database={small_workspace.config.database!r})"
    )
    assert str(connection) == shown
