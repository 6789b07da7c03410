"""TabCheck: CSV by SAS URL through Spark's storage connectors (the Spark stand-in over Azurite),
Spark's CSV defaults, and the column checks."""

import base64
import re
import sys
import urllib.parse
import uuid
from datetime import timedelta

import pytest

from local_workspace import blob_storage
from local_workspace.blob_storage import AzuriteBlobService, BlobStorageError, ConnectorError, SasLocation
from my_package.tabcheck import TabCheck
from pyspark.errors import AnalysisException
from pyspark.sql import SparkSession

CONTAINER = "checks"
PART_FILE = re.compile(r"part-\d{5}-[0-9a-f-]{36}-c000\.csv")
# A shown signature parameter (its name in any case or percent-encoding) must only ever hold REDACTED.
SIGNATURE_SHOWN = re.compile(r"(?i)(?<![A-Za-z0-9%])(?:s|%73)(?:i|%69)(?:g|%67)=(?!REDACTED\b)[A-Za-z0-9+/=%]+")
FIXED_TOKEN_PROVIDER = "org.apache.hadoop.fs.azurebfs.sas.FixedSASTokenProvider"

ISSUED_SIGNATURES = []  # every signature a test has put into a URL


# --- fixtures ----------------------------------------------------------------------
class _Tee:
    """A stream that also keeps what is written to it."""

    def __init__(self, stream, kept):
        self._stream, self._kept = stream, kept

    def write(self, text):
        self._kept.append(text)
        return self._stream.write(text)

    def __getattr__(self, name):
        return getattr(self._stream, name)


@pytest.fixture(autouse=True)
def no_signature_in_output(capsys, monkeypatch):
    """Fails a test that let a signature reach standard output or standard error."""
    kept = []
    monkeypatch.setattr(sys, "stdout", _Tee(sys.stdout, kept))
    monkeypatch.setattr(sys, "stderr", _Tee(sys.stderr, kept))
    yield
    output = "".join(kept)
    assert not SIGNATURE_SHOWN.search(output), output
    for signature in ISSUED_SIGNATURES:
        assert signature not in output and in_query(signature) not in output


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


@pytest.fixture(scope="module")
def spark():
    return SparkSession.builder.getOrCreate()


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


@pytest.fixture
def checker():
    return TabCheck()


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


def in_query(text):
    return urllib.parse.quote(text, safe="")


def token_of(url):
    return urllib.parse.urlsplit(url).query


def tampered(url):
    """`url` with a signature of the right form that the account key did not make."""
    signature = signature_of(url)
    raw = base64.b64decode(signature)
    forged = base64.b64encode(bytes([raw[0] ^ 1]) + raw[1:]).decode("ascii")
    ISSUED_SIGNATURES.append(forged)
    return url.replace(in_query(signature), in_query(forged))


def read_csv_text(spark, tmp_path, text):
    path = tmp_path / "data.csv"
    path.write_text(text)
    return spark.read.format("csv").option("header", "true").load(str(path))


def listing(storage, folder):
    return sorted(SasLocation(emulator_url(storage, folder)).child_names())


def rows(df):
    return [tuple(row) for row in df.collect()]


class Recorder:
    """Stands in for a session or data frame: records the chain of attributes and calls made on it."""

    def __init__(self):
        self.steps = []

    def __getattr__(self, name):
        self.steps.append(name)
        return self

    def __call__(self, *args):
        self.steps.append(args)
        return self


class Untouchable:
    """A data frame or session that fails any use of it."""

    def __getattr__(self, name):
        raise AssertionError(f"it was used: .{name}")

    def __getitem__(self, name):
        raise AssertionError(f"it was used: [{name!r}]")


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
def abfs_settings(host, token):
    return [
        ("fs.azure.account.auth.type." + host, "SAS"),
        ("fs.azure.sas.token.provider.type." + host, FIXED_TOKEN_PROVIDER),
        ("fs.azure.sas.fixed.token." + host, token),
    ]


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
    session = Recorder()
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
    df = Recorder()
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
    ],
)
def test_a_field_is_written_and_read_back_as_spark_does_at_its_defaults(spark, tmp_path, value, written, read_back):
    target = tmp_path / "out"
    spark.createDataFrame([(value,)], "v string").write.format("csv").option("header", "true").save(str(target))
    (part,) = [path for path in target.iterdir() if PART_FILE.fullmatch(path.name)]
    assert part.read_text() == "v\n" + (written + "\n" if written else "")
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


@pytest.mark.parametrize(
    "use",
    [
        lambda spark, path: spark.read.format("csv").option("multiLine", True).load(path),
        lambda spark, path: spark.createDataFrame([("1",)], ["v"]).write.format("csv").option("escape", '"').save(path),
    ],
    ids=["multiLine on read", "escape on write"],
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
