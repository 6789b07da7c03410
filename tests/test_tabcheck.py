"""TabCheck: CSV by SAS URL through the Spark stand-in and Azurite, and the column checks."""

import base64
import re
import sys
import urllib.parse
import uuid
from datetime import timedelta

import pytest

from local_workspace import blob_storage
from local_workspace.blob_storage import AzuriteBlobService, BlobStorageError, SasLocation
from my_package.tabcheck import TabCheck
from pyspark.errors import AnalysisException
from pyspark.sql import SparkSession

CONTAINER = "checks"
PART_FILE = re.compile(r"part-\d{5}-[0-9a-f-]{36}-c000\.csv")
# A printed `sig=` must only ever be followed by REDACTED.
SIGNATURE_SHOWN = re.compile(r"(?i)sig=(?!REDACTED\b)[A-Za-z0-9+/=%]+")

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


def signature_of(url):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["sig"][0]


def in_query(text):
    return urllib.parse.quote(text, safe="")


def tampered(url):
    """`url` with a signature of the right form that the account key did not make."""
    signature = signature_of(url)
    raw = base64.b64decode(signature)
    forged = base64.b64encode(bytes([raw[0] ^ 1]) + raw[1:]).decode("ascii")
    ISSUED_SIGNATURES.append(forged)
    return url.replace(f"sig={in_query(signature)}", f"sig={in_query(forged)}")


@pytest.fixture
def sas_url(storage):
    """sas_url(expiry=None) -> the SAS URL of a folder of its own in the container."""
    folder = f"runs/{uuid.uuid4()}"

    def make(expiry=None):
        url = storage.sas_url(CONTAINER, folder, expiry=expiry)
        ISSUED_SIGNATURES.append(signature_of(url))
        return url

    return make


@pytest.fixture(scope="module")
def spark():
    return SparkSession.builder.getOrCreate()


@pytest.fixture
def checker():
    return TabCheck()


def read_csv_text(spark, tmp_path, text):
    path = tmp_path / "data.csv"
    path.write_text(text)
    return spark.read.format("csv").option("header", "true").load(str(path))


def listing(url):
    return sorted(SasLocation(url).child_names())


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
    """A data frame that fails any use of it."""

    def __getattr__(self, name):
        raise AssertionError(f"the data frame was used: .{name}")

    def __getitem__(self, name):
        raise AssertionError(f"the data frame was used: [{name!r}]")


# --- validate_columns ----------------------------------------------------------------
@pytest.mark.parametrize("required, result, line", [
    ([], True, "✅ Validation passed. All required columns are present."),
    (["id", "name"], True, "✅ Validation passed. All required columns are present."),
    (["id", "Name"], False, "❌ Validation failed. Missing columns: ['Name']"),
    (iter(["Name", "id", "x", "Name"]), False, "❌ Validation failed. Missing columns: ['Name', 'x', 'Name']"),
])
def test_validate_columns(spark, checker, lines, required, result, line):
    df = spark.createDataFrame([("1", "a")], ["id", "name"])
    assert checker.validate_columns(df, required) is result
    assert lines() == [line]


# --- validate_no_nulls -----------------------------------------------------------------
# name: two unquoted empty fields (null) and one quoted empty field (the empty text);
# blank: only blanks, which are values; later: nulls too, but after name.
NULLS_CSV = 'id,blank,name,later\n1, ,,\n2, ,"",\n3, ,,\n4, , ,\n'


def test_null_and_empty_values_are_counted_and_blanks_are_not(spark, checker, lines, tmp_path):
    df = read_csv_text(spark, tmp_path, NULLS_CSV)
    assert checker.validate_no_nulls(df, ["id", "blank", "name", "later"]) is False
    assert lines() == ["❌ Validation failed. Column 'name' has 3 null or empty values."]
    assert checker.validate_no_nulls(critical_columns=("id", "blank"), df=df) is True
    assert lines() == ["✅ Validation passed. No nulls in critical columns."]


def test_a_critical_column_the_frame_lacks_raises_the_spark_error(spark, checker, lines, tmp_path):
    df = read_csv_text(spark, tmp_path, NULLS_CSV)
    with pytest.raises(AnalysisException, match=r"UNRESOLVED_COLUMN.*`nmae`"):
        checker.validate_no_nulls(df, ["id", "nmae"])
    assert lines() == []


def test_no_critical_columns_pass_without_touching_the_frame(checker, lines):
    assert checker.validate_no_nulls(Untouchable(), []) is True
    assert lines() == ["✅ Validation passed. No nulls in critical columns."]


# --- the Spark calls and the printed URL ------------------------------------------------
def test_read_loads_csv_with_a_header_and_nothing_else(checker, lines):
    session = Recorder()
    assert checker.read_csv_from_sas_url(spark=session, sas_url="http://h/a/c/in.csv?sig=x") is session
    assert session.steps == ["read", "format", ("csv",), "option", ("header", "true"),
                             "load", ("http://h/a/c/in.csv?sig=x",)]
    assert lines() == ["✅ Successfully read data from source."]


@pytest.mark.parametrize("url, shown", [
    ("http://127.0.0.1:1/acct/c/out?sv=2021-12-02&sr=c&sig=abc%2B%2F%3D&se=2030-01-01T00%3A00%3A00Z",
     "http://127.0.0.1:1/acct/c/out?sv=2021-12-02&sr=c&sig=REDACTED&se=2030-01-01T00%3A00%3A00Z"),
    ("https://acct.blob.core.windows.net/c/out.csv?sig=abc", "https://acct.blob.core.windows.net/c/out.csv?sig=REDACTED"),
    ("http://h/a/c/out?SIG=abc&sp=rw#part", "http://h/a/c/out?SIG=REDACTED&sp=rw#part"),
    ("http://h/a/c/out?xsig=keep&signature=keep&sig=", "http://h/a/c/out?xsig=keep&signature=keep&sig=REDACTED"),
    ("/Volumes/cat/out", "/Volumes/cat/out"),
], ids=["path-style", "host-style", "name in capitals, fragment", "look-alike names, empty value", "no query"])
def test_write_saves_one_csv_file_and_prints_the_url_without_its_signature(checker, lines, url, shown):
    df = Recorder()
    assert checker.write_csv_to_sas_url(sas_url=url, df=df) is None
    assert df.steps == ["coalesce", (1,), "write", "format", ("csv",), "option", ("header", "true"),
                        "mode", ("overwrite",), "save", (url,)]
    assert lines() == ["✅ File successfully written to: " + shown]


# --- through blob storage ----------------------------------------------------------------
AWKWARD_ROWS = [("1", "plain", None), ("2", "", " "), ("3", 'say "hi", twice', "two\nlines")]


def test_round_trip_through_blob_storage(spark, checker, lines, sas_url):
    url = sas_url()
    checker.write_csv_to_sas_url(spark.createDataFrame(AWKWARD_ROWS, ["id", "text", "more"]), url)
    back = checker.read_csv_from_sas_url(spark, url)
    assert back.columns == ["id", "text", "more"]
    assert [tuple(row) for row in back.collect()] == AWKWARD_ROWS
    redacted = url.replace(f"sig={in_query(signature_of(url))}", "sig=REDACTED")
    assert lines() == ["✅ File successfully written to: " + redacted, "✅ Successfully read data from source."]


def test_overwrite_replaces_the_folder_with_one_part_file(spark, checker, sas_url):
    url = sas_url()
    first = spark.createDataFrame([(str(i),) for i in range(6)], ["old"]).repartition(3)
    first.write.format("csv").option("header", "true").mode("overwrite").save(url)
    assert len(listing(url)) == 4

    checker.write_csv_to_sas_url(spark.createDataFrame([("a",), ("b",)], ["new"]).repartition(2), url)
    names = listing(url)
    assert names[0] == "_SUCCESS" and len(names) == 2 and PART_FILE.fullmatch(names[1])
    assert [tuple(row) for row in checker.read_csv_from_sas_url(spark, url).collect()] == [("a",), ("b",)]


def test_the_default_save_mode_refuses_an_existing_target(spark, sas_url):
    url = sas_url()
    df = spark.createDataFrame([("1",)], ["id"])
    df.write.format("csv").save(url)
    with pytest.raises(AnalysisException, match="PATH_ALREADY_EXISTS") as error:
        df.write.format("csv").save(url)
    assert "sig=REDACTED" in str(error.value)


@pytest.mark.parametrize("refused", [
    pytest.param(lambda make: tampered(make()), id="tampered signature"),
    pytest.param(lambda make: make(expiry=timedelta(minutes=-5)), id="expired signature"),
])
def test_storage_refuses_a_bad_signature_and_nothing_is_written(spark, checker, lines, sas_url, refused):
    good, bad = sas_url(), refused(sas_url)
    df = spark.createDataFrame([("1", "a")], ["id", "name"])

    with pytest.raises(BlobStorageError) as write_error:
        checker.write_csv_to_sas_url(df, bad)
    assert SasLocation(good).kind() is None

    checker.write_csv_to_sas_url(df, good)
    with pytest.raises(BlobStorageError) as read_error:
        checker.read_csv_from_sas_url(spark, bad)

    for error in (write_error.value, read_error.value):
        assert error.status == 403
        assert "sig=REDACTED" in str(error) and signature_of(bad) not in str(error)
    assert len(lines()) == 1  # only the good write reported success
