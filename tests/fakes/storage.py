"""SAS URLs and what a test may print of them, and small helpers for CSV through Spark."""

import re
import urllib.parse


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
