"""TabCheck: the column checks, and how a SAS URL becomes the storage connector's path and
settings (what is not a SAS URL of Azure storage is refused). tests/modules/test_tabcheck_local.py
holds the round trips through the connectors (the Spark stand-in over Azurite) and Spark's
CSV defaults."""

import re

import pytest

from fakes import ChainRecorder, Untouchable, abfs_settings, read_csv_text
from pyspark.errors import AnalysisException

pytestmark = pytest.mark.usefixtures("no_signature_in_output")  # no signature is ever shown


# --- validate_columns ----------------------------------------------------------------
@pytest.mark.parametrize(
    "required, result, line",
    [
        ([], True, "✅ Validation passed. All required columns are present."),
        (["id", "name"], True, "✅ Validation passed. All required columns are present."),
        (["id", "Name"], False, "❌ Validation failed. Missing columns: ['Name']"),
        (iter(["Name", "id", "x", "Name"]), False, "❌ Validation failed. Missing columns: ['Name', 'x', 'Name']"),
    ],
)
def test_validate_columns(spark, checker, lines, required, result, line):
    df = spark.createDataFrame([("1", "a")], ["id", "name"])
    assert checker.validate_columns(df, required) is result
    assert lines() == [line]


# --- validate_no_nulls -----------------------------------------------------------------
# name: two empty fields and one quoted empty field (all null, as Spark reads them) and
# one blank; blank: only blanks, which are values; later: nulls too, but after name.
NULLS_CSV = 'id,blank,name,later\n1, ,,\n2, ,"",\n3, ,,\n4, , ,\n'


def test_null_and_empty_values_are_counted_and_blanks_are_not(spark, checker, lines, tmp_path):
    df = read_csv_text(spark, tmp_path, NULLS_CSV)
    assert checker.validate_no_nulls(df, ["id", "blank", "name", "later"]) is False
    assert lines() == ["❌ Validation failed. Column 'name' has 3 null or empty values."]
    assert checker.validate_no_nulls(critical_columns=("id", "blank"), df=df) is True
    assert lines() == ["✅ Validation passed. No nulls in critical columns."]


def test_empty_texts_of_a_frame_are_counted_with_its_nulls(spark, checker, lines):
    df = spark.createDataFrame([("1", None), ("2", ""), ("3", None), ("4", " ")], ["id", "name"])
    assert checker.validate_no_nulls(df, ["name"]) is False
    assert lines() == ["❌ Validation failed. Column 'name' has 3 null or empty values."]


def test_a_critical_column_the_frame_lacks_raises_the_spark_error(spark, checker, lines, tmp_path):
    df = read_csv_text(spark, tmp_path, NULLS_CSV)
    with pytest.raises(AnalysisException, match=r"UNRESOLVED_COLUMN.*`nmae`"):
        checker.validate_no_nulls(df, ["id", "nmae"])
    assert lines() == []


def test_no_critical_columns_pass_without_touching_the_frame(checker, lines):
    assert checker.validate_no_nulls(Untouchable(), []) is True
    assert lines() == ["✅ Validation passed. No nulls in critical columns."]


# --- from a SAS URL to the connector -----------------------------------------------------
@pytest.mark.parametrize(
    "url, settings, path",
    [
        (
            "https://acct01.blob.core.windows.net/data/in/orders.csv?sv=1&sig=s3cr3t",
            [("fs.azure.sas.data.acct01.blob.core.windows.net", "sv=1&sig=s3cr3t")],
            "wasbs://data@acct01.blob.core.windows.net/in/orders.csv",
        ),
        (
            "https://ACCT01.DFS.core.windows.net/data-2/my%20dir/%C3%A9t%C3%A9.csv/?%73ig=s3cr3t&sp=r",
            abfs_settings("acct01.dfs.core.windows.net", "%73ig=s3cr3t&sp=r"),
            "abfss://data-2@acct01.dfs.core.windows.net/my dir/été.csv",
        ),
        (
            "https://acct01.blob.core.windows.net/data?sig=s3cr3t",
            [("fs.azure.sas.data.acct01.blob.core.windows.net", "sig=s3cr3t")],
            "wasbs://data@acct01.blob.core.windows.net/",
        ),
        (
            "https://acct01.blob.core.chinacloudapi.cn/data/x.csv?sig=s3cr3t",
            [("fs.azure.sas.data.acct01.blob.core.chinacloudapi.cn", "sig=s3cr3t")],
            "wasbs://data@acct01.blob.core.chinacloudapi.cn/x.csv",
        ),
    ],
    ids=["blob endpoint", "dfs endpoint, encoded path, encoded sig name", "container root", "national cloud"],
)
def test_read_sets_the_sas_in_the_session_and_loads_the_connector_path(checker, lines, url, settings, path):
    session = ChainRecorder()
    assert checker.read_csv_from_sas_url(spark=session, sas_url=url) is session
    set_steps = ["conf"] + [step for key, value in settings for step in ("set", (key, value))]
    assert session.steps == set_steps + ["read", "format", ("csv",), "option", ("header", "true"), "load", (path,)]
    assert lines() == ["✅ Successfully read data from source."]


BLOB = "https://acct01.blob.core.windows.net/data/out"


@pytest.mark.parametrize(
    "query, shown",
    [
        (
            "sv=2021-12-02&sr=c&sig=abc%2B%2F%3D&se=2030-01-01T00%3A00%3A00Z",
            "sv=2021-12-02&sr=c&sig=REDACTED&se=2030-01-01T00%3A00%3A00Z",
        ),
        ("SIG=abc&sp=rw", "SIG=REDACTED&sp=rw"),
        ("sp=rw&%73ig=abc", "sp=rw&%73ig=REDACTED"),
        ("%73%69%67=abc", "%73%69%67=REDACTED"),
        ("S%49g=abc", "S%49g=REDACTED"),
        ("xsig=keep&signature=keep&sig=abc", "xsig=keep&signature=keep&sig=REDACTED"),
    ],
)
def test_write_saves_one_csv_file_through_the_connector_and_prints_the_url_without_its_signature(
    checker, lines, query, shown
):
    df = ChainRecorder()
    assert checker.write_csv_to_sas_url(sas_url=f"{BLOB}?{query}", df=df) is None
    assert df.steps == [
        "sparkSession",
        "conf",
        "set",
        ("fs.azure.sas.data.acct01.blob.core.windows.net", query),
        "coalesce",
        (1,),
        "write",
        "format",
        ("csv",),
        "option",
        ("header", "true"),
        "mode",
        ("overwrite",),
        "save",
        ("wasbs://data@acct01.blob.core.windows.net/out",),
    ]
    assert lines() == [f"✅ File successfully written to: {BLOB}?{shown}"]


@pytest.mark.parametrize(
    "url, error, reason",
    [
        ("http://127.0.0.1:10000/acct01/data/out?sig=s3cr3t", ValueError, "not an https:// address"),
        ("https://acct01.blob.core.windows.net:8443/data/out?sig=s3cr3t", ValueError, "its host is not"),
        ("https://acct01.file.core.windows.net/data/out?sig=s3cr3t", ValueError, "its host is not"),
        ("https://ab.blob.core.windows.net/data/out?sig=s3cr3t", ValueError, '"ab" is not a storage account'),
        ("https://acct01.blob.core.windows.net/data/out", ValueError, "no SAS token"),
        ("https://acct01.blob.core.windows.net/data/out?sv=1&%73ig=", ValueError, "no SAS token"),
        ("https://acct01.blob.core.windows.net/Data/out?sig=s3cr3t", ValueError, '"Data" is not a container'),
        ("https://acct01.blob.core.windows.net/?sig=s3cr3t", ValueError, "names no container"),
        ("https://acct01.blob.core.windows.net/data/out?sig=s3cr3t#x", ValueError, "fragment"),
        ("https://acct01.blob.core.windows.net/data/a/../b?sig=s3cr3t", ValueError, '".."'),
        ("https://acct01.blob.core.windows.net/data/in/*.csv?%73ig=s3cr3t", ValueError, "file pattern"),
        ("https://acct01.blob.core.windows.net/data/a%2Fb?sig=s3cr3t", ValueError, 'encoded "/"'),
        ("https://acct01.blob.core.windows.net/data/a%zz?sig=s3cr3t", ValueError, "two hex digits"),
        (None, TypeError, "must be text"),
    ],
)
def test_what_is_not_a_sas_url_of_azure_storage_is_refused_before_spark_is_used(checker, lines, url, error, reason):
    for call in (
        lambda: checker.read_csv_from_sas_url(Untouchable(), url),
        lambda: checker.write_csv_to_sas_url(Untouchable(), url),
    ):
        with pytest.raises(error, match=re.escape(reason)) as refused:
            call()
        assert "s3cr3t" not in str(refused.value)
        if url and "ig=s3cr3t" in url:
            assert "=REDACTED" in str(refused.value)
    assert lines() == []
