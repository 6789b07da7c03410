"""TabCheck against the local workspace: CSV by SAS URL through Spark's storage connectors
(the Spark stand-in over Azurite), and Spark's CSV defaults as the stand-in keeps them."""

import base64
import re
import sys
import urllib.parse
import uuid
import warnings
from datetime import timedelta

import pytest

from local_workspace import blob_storage
from local_workspace.blob_storage import AzuriteBlobService, BlobStorageError, ConnectorError, SasLocation
from pyspark.errors import AnalysisException
from fakes import CONTAINER, ISSUED_SIGNATURES, Untouchable, abfs_settings, in_query, read_csv_text

pytestmark = pytest.mark.usefixtures("no_signature_in_output")  # no signature is ever shown

PART_FILE = re.compile(r"part-\d{5}-[0-9a-f-]{36}-c000\.csv")


# --- fixtures ----------------------------------------------------------------------
@pytest.fixture(scope="session")
def storage(tmp_path_factory):
    """A storage account of Azurite's blob service, with the container CONTAINER, for the whole session."""
    reason = blob_storage.missing_tools()
    if reason:
        pytest.skip(f"local blob storage unavailable: {reason}")
    blob_storage.install_azurite()
    service = AzuriteBlobService(tmp_path_factory.mktemp("azurite"))
    account = service.start()
    try:
        account.create_container(CONTAINER)
        yield account
    finally:
        service.stop()


@pytest.fixture
def connected_spark(spark, storage):
    """The session with its storage connectors sent to Azurite; every connector setting a test
    made is gone afterwards."""
    for key, value in storage.connector_settings().items():
        spark.conf.set(key, value)
    yield spark
    for key in spark.conf.getAll():
        if key.startswith("fs.azure."):
            spark.conf.unset(key)


@pytest.fixture
def folder():
    return f"runs/{uuid.uuid4()}"


def issued(url):
    ISSUED_SIGNATURES.append(signature_of(url))
    return url


def cloud_url(storage, folder, endpoint="blob", expiry=None):
    """The SAS URL of `folder` as Azure names it (the connectors send it to Azurite)."""
    return issued(storage.cloud_sas_url(CONTAINER, folder, endpoint, expiry=expiry))


def emulator_url(storage, folder=""):
    """Azurite's own address of `folder`, for looking at the blobs behind the connectors' back."""
    return issued(storage.sas_url(CONTAINER, folder))


def signature_of(url):
    query = urllib.parse.urlsplit(url).query
    return next(
        urllib.parse.unquote(value)
        for name, _, value in (p.partition("=") for p in query.split("&"))
        if urllib.parse.unquote(name).lower() == "sig"
    )


def token_of(url):
    return urllib.parse.urlsplit(url).query


def tampered(url):
    """`url` with a signature of the right form that the account key did not make."""
    signature = signature_of(url)
    raw = base64.b64decode(signature)
    forged = base64.b64encode(bytes([raw[0] ^ 1]) + raw[1:]).decode("ascii")
    ISSUED_SIGNATURES.append(forged)
    return url.replace(in_query(signature), in_query(forged))


def listing(storage, folder):
    return sorted(SasLocation(emulator_url(storage, folder)).child_names())


def rows(df):
    return [tuple(row) for row in df.collect()]


# --- Spark's CSV defaults ------------------------------------------------------------------
@pytest.mark.parametrize(
    "value, written, read_back",
    [
        (None, "", []),  # an empty line is not written, so the record is lost
        ("", '""', [(None,)]),
        (" \t ", '""', [(None,)]),
        ("  padded \t", "padded", [("padded",)]),
        ('say "hi", twice', r'"say \"hi\", twice"', [('say "hi", twice',)]),
        ("C:\\dir\\", "C:\\dir\\", [("C:\\dir\\",)]),
        ("a,b\\", r'"a,b\\"', [("a,b\\",)]),
        ('x\\"y', r'"x\\\"y"', [('x\\"y',)]),
        ("ends in a line feed\n", '"ends in a line feed"', [("ends in a line feed",)]),
        ("#not a comment", '"#not a comment"', [("#not a comment",)]),
        ("a#b", "a#b", [("a#b",)]),
        ("cr\rinside", '"cr\rinside"', [("cr",), ('inside"',)]),  # quoted, yet split by the line reader
    ],
    ids=[
        "null",
        "empty",
        "blanks only",
        "outer blanks",
        "quotes and separator",
        "backslashes",
        "separator and backslash",
        "escaped quote",
        "trailing line feed",
        "leading hash",
        "inner hash",
        "carriage return",
    ],
)
def test_a_field_is_written_and_read_back_as_spark_does_at_its_defaults(spark, tmp_path, value, written, read_back):
    target = tmp_path / "out"
    spark.createDataFrame([(value,)], "v string").write.format("csv").option("header", "true").save(str(target))
    (part,) = [path for path in target.iterdir() if PART_FILE.fullmatch(path.name)]
    assert part.read_bytes().decode() == "v\n" + (written + "\n" if written else "")
    assert rows(spark.read.format("csv").option("header", "true").load(str(target))) == read_back


@pytest.mark.parametrize(
    "text, expected",
    [
        ('v\n"a ""b"" c"\n', [('"a ""b"" c"',)]),
        ('v,w\n"two\nlines",x\n', [("two", None), ('lines"', "x")]),
        ('v,w\n "x" ,\\"y\\"\n', [(' "x" ', '\\"y\\"')]),
        ("v\r\n1\r2\n\n \t\n3", [("1",), ("2",), ("3",)]),
    ],
    ids=[
        "doubled quotes kept as written",
        "a quoted line feed splits the record",
        "unquoted values as written",
        "line breaks and blank lines",
    ],
)
def test_csv_text_is_read_as_spark_reads_it_at_its_defaults(spark, tmp_path, text, expected):
    assert rows(read_csv_text(spark, tmp_path, text)) == expected


# Column names and rows as Spark makes them of a file read with header=true.
@pytest.mark.parametrize(
    "text, columns, expected",
    [
        ("\ufeffid,name\n1,a\n", ["id", "name"], [("1", "a")]),
        ("_c1,,x\n1,2,3\n", ["_c1", "_c1", "x"], [("1", "2", "3")]),
        ("id,ID,x\n1,2,3\n", ["id0", "ID1", "x"], [("1", "2", "3")]),
        (",a,a,\n1,2,3,4\n", ["_c0", "a1", "a2", "_c3"], [("1", "2", "3", "4")]),
    ],
    ids=["byte-order mark", "blank named like another", "case-insensitive duplicates", "blanks and duplicates"],
)
def test_header_names_are_made_as_spark_makes_them(spark, tmp_path, text, columns, expected):
    df = read_csv_text(spark, tmp_path, text)
    assert df.columns == columns and rows(df) == expected


MALFORMED = "a,b\n1,2\n3\n4,5,6\n"


@pytest.mark.parametrize(
    "mode, expected",
    [
        (None, [("1", "2"), ("3", None), ("4", "5")]),
        ("PERMISSIVE", [("1", "2"), ("3", None), ("4", "5")]),
        ("dropMalformed", [("1", "2")]),
        ("FAILFAST", "Malformed records are detected in record parsing: [3,null]. Parse Mode: FAILFAST."),
        ("no such mode", [("1", "2"), ("3", None), ("4", "5")]),  # Spark warns and reads permissively
    ],
)
def test_the_parse_mode_keeps_drops_or_fails_on_a_malformed_record(spark, tmp_path, mode, expected):
    (tmp_path / "in.csv").write_text(MALFORMED)
    reader = spark.read.format("csv").option("header", "true")
    if mode is not None:
        reader = reader.option("mode", mode)
    if isinstance(expected, str):
        with pytest.raises(Exception, match=re.escape(expected)) as failure:
            reader.load(str(tmp_path / "in.csv"))
        assert failure.value.java_exception.getClass().getName() == "org.apache.spark.SparkException"
        return
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        assert rows(reader.load(str(tmp_path / "in.csv"))) == expected
    assert bool(warned) == (mode == "no such mode")


@pytest.mark.parametrize(
    "value, header",
    [("true", True), ("TRUE", True), ("False", False), (True, True), ("yes", None), (" true", None), ("1", None)],
)
def test_a_boolean_option_is_true_or_false_in_any_case_and_nothing_else(spark, tmp_path, value, header):
    (tmp_path / "in.csv").write_text("v\n1\n")
    read = lambda: spark.read.format("csv").option("header", value).load(str(tmp_path / "in.csv"))  # noqa: E731
    write = (
        lambda: spark.createDataFrame([("1",)], ["v"]).write.option("header", value).csv(str(tmp_path / "out"))
    )  # noqa: E731
    if header is None:
        for use in (read, write):
            with pytest.raises(Exception, match="header flag can be true or false"):
                use()
        assert not (tmp_path / "out").exists()
        return
    assert rows(read()) == ([("1",)] if header else [("v",), ("1",)])


@pytest.mark.parametrize(
    "use",
    [
        lambda spark, path: spark.read.format("csv").option("multiLine", True).load(path),
        lambda spark, path: spark.createDataFrame([("1",)], ["v"]).write.format("csv").option("escape", '"').save(path),
        lambda spark, path: spark.read.option("unescapedQuoteHandling", "STOP_AT_CLOSING_QUOTE").csv(path),
    ],
    ids=["multiLine on read", "escape on write", "unescapedQuoteHandling on read"],
)
def test_csv_options_the_stand_in_does_not_implement_are_refused(spark, tmp_path, use):
    (tmp_path / "in.csv").write_text("v\n1\n")
    with pytest.raises(NotImplementedError, match="option"):
        use(spark, str(tmp_path / "in.csv"))


# --- through the connectors and blob storage ----------------------------------------------
AWKWARD_ROWS = [
    ("1", "plain", None),
    ("2", "", "   "),
    ("3", 'say "hi", twice', "  padded "),
    ("4", "C:\\dir\\", "two\nlines"),
]
AS_SPARK_READS_THEM = [
    ("1", "plain", None),
    ("2", None, None),
    ("3", 'say "hi", twice', "padded"),
    ("4", "C:\\dir\\", "two"),
    ('lines"', None, None),
]


@pytest.mark.parametrize("endpoint, signature_name", [("blob", "sig"), ("dfs", "%73ig")])
def test_round_trip_through_the_connectors(connected_spark, checker, lines, storage, folder, endpoint, signature_name):
    url = cloud_url(storage, folder, endpoint).replace("sig=", f"{signature_name}=")
    host = f"{storage.name}.{endpoint}.core.windows.net"
    df = connected_spark.createDataFrame(AWKWARD_ROWS, ["id", "text", "more"])  # two partitions

    checker.write_csv_to_sas_url(df, url)
    expected = (
        [(f"fs.azure.sas.{CONTAINER}.{host}", token_of(url))]
        if endpoint == "blob"
        else abfs_settings(host, token_of(url))
    )
    assert [(key, connected_spark.conf.get(key, None)) for key, _ in expected] == expected
    names = listing(storage, folder)
    assert names[0] == "_SUCCESS" and len(names) == 2 and PART_FILE.fullmatch(names[1])

    back = checker.read_csv_from_sas_url(connected_spark, url)
    assert back.columns == ["id", "text", "more"] and rows(back) == AS_SPARK_READS_THEM
    redacted = url.replace(f"{signature_name}={in_query(signature_of(url))}", f"{signature_name}=REDACTED")
    assert lines() == ["✅ File successfully written to: " + redacted, "✅ Successfully read data from source."]
    assert checker.validate_no_nulls(back, ["id", "text"]) is False


@pytest.mark.parametrize("root", ["", "/"])
def test_a_write_to_a_container_root_is_refused_and_nothing_is_deleted(checker, lines, storage, root):
    SasLocation(emulator_url(storage, "keep")).write_child("me.csv", b"id\n1\n")
    url = issued(storage.cloud_sas_url(CONTAINER)).replace("?", root + "?")
    with pytest.raises(ValueError, match=f'root of container "{CONTAINER}"') as refused:
        checker.write_csv_to_sas_url(Untouchable(), url)
    assert "sig=REDACTED" in str(refused.value)
    assert listing(storage, "keep") == ["me.csv"]
    assert lines() == []


@pytest.mark.parametrize(
    "address",
    [
        lambda storage, folder: issued(storage.cloud_sas_url(CONTAINER, folder)),
        emulator_url,
    ],
    ids=["https", "emulator's http"],
)
def test_a_write_to_an_http_address_is_refused_as_spark_does(connected_spark, storage, folder, address):
    SasLocation(emulator_url(storage, folder)).write_child("old.csv", b"id\n1\n")
    df = connected_spark.createDataFrame([("2",)], ["id"])
    with pytest.raises(ConnectorError, match=r"^java\.lang\.UnsupportedOperationException: .* read-only") as refused:
        df.write.format("csv").option("header", "true").mode("overwrite").save(address(storage, folder))
    assert "sig=REDACTED" in str(refused.value)
    assert listing(storage, folder) == ["old.csv"]


@pytest.mark.parametrize(
    "endpoint, java_class",
    [
        ("blob", "org.apache.hadoop.fs.azure.AzureException"),
        ("dfs", "org.apache.hadoop.fs.azurebfs.contracts.exceptions.InvalidConfigurationValueException"),
    ],
)
def test_a_connector_without_its_sas_in_the_session_is_refused(connected_spark, storage, folder, endpoint, java_class):
    scheme = {"blob": "wasbs", "dfs": "abfss"}[endpoint]
    path = f"{scheme}://{CONTAINER}@{storage.name}.{endpoint}.core.windows.net/{folder}"
    with pytest.raises(ConnectorError) as refused:
        connected_spark.createDataFrame([("1",)], ["id"]).write.format("csv").save(path)
    assert str(refused.value).startswith(f"{java_class}: ")
    assert listing(storage, folder) == []


def test_overwrite_replaces_the_folder_with_one_part_file(connected_spark, checker, storage, folder):
    url = cloud_url(storage, folder)
    checker.write_csv_to_sas_url(connected_spark.createDataFrame([("x",)], ["first"]), url)
    path = f"wasbs://{CONTAINER}@{storage.name}.blob.core.windows.net/{folder}"
    old = connected_spark.createDataFrame([(str(i),) for i in range(6)], ["old"]).repartition(3)
    old.write.format("csv").option("header", "true").mode("overwrite").save(path)
    assert len(listing(storage, folder)) == 4

    checker.write_csv_to_sas_url(connected_spark.createDataFrame([("a",), ("b",)], ["new"]).repartition(2), url)
    names = listing(storage, folder)
    assert names[0] == "_SUCCESS" and len(names) == 2 and PART_FILE.fullmatch(names[1])
    assert rows(checker.read_csv_from_sas_url(connected_spark, url)) == [("a",), ("b",)]


def test_the_default_save_mode_refuses_an_existing_target(connected_spark, storage, folder):
    host = f"{storage.name}.blob.core.windows.net"
    connected_spark.conf.set(f"fs.azure.sas.{CONTAINER}.{host}", token_of(cloud_url(storage, folder)))
    path = f"wasbs://{CONTAINER}@{host}/{folder}"
    df = connected_spark.createDataFrame([("1",)], ["id"])
    df.write.format("csv").save(path)
    with pytest.raises(AnalysisException, match="PATH_ALREADY_EXISTS") as error:
        df.write.format("csv").save(path)
    assert path in str(error.value)


@pytest.mark.parametrize(
    "refused",
    [
        pytest.param(lambda storage, folder: tampered(cloud_url(storage, folder)), id="tampered signature"),
        pytest.param(
            lambda storage, folder: cloud_url(storage, folder, expiry=timedelta(minutes=-5)), id="expired signature"
        ),
        pytest.param(
            lambda storage, folder: tampered(cloud_url(storage, folder, "dfs")).replace("sig=", "%73ig="),
            id="tampered, name percent-encoded",
        ),
    ],
)
def test_storage_refuses_a_bad_signature_and_nothing_is_written(
    connected_spark, checker, lines, storage, folder, refused
):
    bad = refused(storage, folder)
    df = connected_spark.createDataFrame([("1", "a")], ["id", "name"])

    with pytest.raises(BlobStorageError) as write_error:
        checker.write_csv_to_sas_url(df, bad)
    assert listing(storage, folder) == []

    checker.write_csv_to_sas_url(df, cloud_url(storage, folder))
    with pytest.raises(BlobStorageError) as read_error:
        checker.read_csv_from_sas_url(connected_spark, bad)

    for error in (write_error.value, read_error.value):
        assert error.status == 403
        assert "=REDACTED" in str(error) and signature_of(bad) not in str(error)
        assert in_query(signature_of(bad)) not in str(error)
    assert len(lines()) == 1  # only the good write reported success


def test_without_sys_stdout_every_operation_does_its_work_and_prints_nothing(
    connected_spark, checker, storage, folder, monkeypatch
):
    monkeypatch.setattr(sys, "stdout", None)
    url = cloud_url(storage, folder)
    assert checker.write_csv_to_sas_url(connected_spark.createDataFrame([("1", "a")], ["id", "name"]), url) is None
    back = checker.read_csv_from_sas_url(connected_spark, url)
    assert checker.validate_columns(back, ["id", "nope"]) is False
    assert checker.validate_no_nulls(back, ["id", "name"]) is True
    assert rows(back) == [("1", "a")]
