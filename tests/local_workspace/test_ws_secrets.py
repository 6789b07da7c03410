"""The workspace's secret store: the keys a run reads, owner-only, and errors that never show a secret."""

from __future__ import annotations

import json
import os
import stat

import pytest

from local_workspace.services.dbutils import DBUtils
from local_workspace.services.javaerrors import one_line
from local_workspace.setup.storage import PrivateFileError

RUN_KEYS = [
    "ZUMA-SQLDB-ServerName",
    "ZUMA-SQLDB-DBName",
    "ZUMA-SPN-TenantId",
    "ZUMA-SPN-ClientId",
    "ZUMA-SPN-ClientSecret",
]


def test_the_scope_holds_every_key_a_run_reads(small_workspace):
    secrets = DBUtils(None).secrets
    values = {key: secrets.get(scope="kelvo-prd-scope", key=key) for key in RUN_KEYS}
    assert values["ZUMA-SQLDB-ServerName"] == small_workspace.config.server
    assert values["ZUMA-SQLDB-DBName"] == small_workspace.config.database
    assert len(values["ZUMA-SPN-ClientSecret"]) >= 32
    assert [m.key for m in secrets.list("kelvo-prd-scope")] == sorted(RUN_KEYS)


@pytest.mark.parametrize(
    "call, expected",
    [
        (
            lambda s: s.get(scope="kelvo-prd-scope", key="ZUMA-NOPE"),
            "Secret does not exist with scope: kelvo-prd-scope and key: ZUMA-NOPE",
        ),
        (
            lambda s: s.get(scope="other-scope", key="ZUMA-SPN-ClientSecret"),
            "Secret does not exist with scope: other-scope and key: ZUMA-SPN-ClientSecret",
        ),
        (lambda s: s.list("other-scope"), "Scope other-scope does not exist!"),
    ],
)
def test_missing_scope_or_key_is_the_platform_java_error_without_any_secret(small_workspace, call, expected):
    with pytest.raises(Exception) as failure:
        call(DBUtils(None).secrets)
    assert not isinstance(failure.value, (KeyError, LookupError, OSError))
    assert failure.value.java_exception.getClass().getName() == "java.lang.IllegalArgumentException"
    assert one_line(failure.value) == "java.lang.IllegalArgumentException: " + expected
    message = str(failure.value)
    stored = json.loads((small_workspace.folder / "secrets.json").read_text())
    assert not any(value in message for value in stored["kelvo-prd-scope"].values())


def test_owner_only_files_of_the_workspace(small_workspace):
    for name in ("secrets.json", "identity/signing.key", "identity/principals.json"):
        assert stat.S_IMODE(os.stat(small_workspace.folder / name).st_mode) == 0o600, name


def test_a_secret_store_others_could_read_is_refused(small_workspace):
    os.chmod(small_workspace.folder / "secrets.json", 0o644)
    with pytest.raises(PrivateFileError, match="chmod 600"):
        DBUtils(None).secrets.get(scope="kelvo-prd-scope", key="ZUMA-SQLDB-DBName")
