"""The pyspark stand-in: one session per process, its config and JVM gateway, DBUtils, and activation."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import local_workspace
from local_workspace import LocalConfidentialClientApplication, WorkspaceError
from pyspark.dbutils import DBUtils
from pyspark.sql import SparkSession
from lw_helpers import SMALL_CONFIG, unique_catalog

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture
def spark():
    earlier = SparkSession.getActiveSession()
    if earlier is not None:
        earlier.stop()
    session = SparkSession.builder.appName("integrity-tests").getOrCreate()
    yield session
    session.stop()


def test_the_stand_in_is_the_pyspark_the_tests_see():
    import pyspark

    assert getattr(pyspark, "LOCAL_WORKSPACE_STANDIN", False), "a real PySpark is installed; these tests need none"


def test_one_session_per_process_keeps_its_first_name(spark):
    again = SparkSession.builder.appName("another-name").getOrCreate()
    assert again is spark
    assert spark.conf.get("spark.app.name") == "integrity-tests"


def test_runtime_config_defaults_to_the_dbutils_branch_and_can_be_changed(spark):
    assert spark.conf.get("spark.databricks.service.client.enabled") == "true"
    assert spark.conf.get("no.such.key", None) is None
    with pytest.raises(KeyError, match="no.such.key"):
        spark.conf.get("no.such.key")
    spark.conf.set("spark.databricks.service.client.enabled", True)
    assert spark.conf.get("spark.databricks.service.client.enabled") == "true"


def test_gateway_jvm_opens_a_database_connection_with_a_token(small_workspace, spark):
    jvm = spark._sc._gateway.jvm
    c = {
        k: small_workspace.secret_store.get("kelvo-prd-scope", f"ZUMA-SPN-{k}")
        for k in ("TenantId", "ClientId", "ClientSecret")
    }
    app = LocalConfidentialClientApplication(
        c["ClientId"], c["ClientSecret"], small_workspace.config.login_endpoint_base + c["TenantId"]
    )
    properties = jvm.java.util.Properties()
    properties.setProperty(
        "accessToken", app.acquire_token_for_client(scopes=[small_workspace.config.sql_scope])["access_token"]
    )
    assert properties.getProperty("accessToken") not in repr(properties)
    url = f"jdbc:sqlserver://{small_workspace.config.server};databaseName={small_workspace.config.database}"
    connection = jvm.java.sql.DriverManager.getConnection(url, properties)
    assert connection.prepareCall("exec [dbo].[sp_get_filepickuptime] @fntid='7'").execute() is True
    with pytest.raises(AttributeError, match="java.io is not available"):
        jvm.java.io.File


def test_dbutils_serves_the_active_workspace(small_workspace, spark):
    dbutils = DBUtils(spark)
    assert dbutils.secrets.get(scope="kelvo-prd-scope", key="ZUMA-SQLDB-DBName") == small_workspace.config.database
    assert [e.name for e in dbutils.fs.ls(f"/Volumes/{small_workspace.catalog}/raw/landing")] == [
        "crm/",
        "plant/",
        "telemetry/",
    ]


def test_without_an_active_workspace_dbutils_says_how_to_get_one(monkeypatch):
    monkeypatch.delenv("LOCAL_WORKSPACE", raising=False)
    assert local_workspace.active_workspace() is None
    with pytest.raises(WorkspaceError, match="LOCAL_WORKSPACE"):
        DBUtils(None)


def _fake_sqllink(monkeypatch):
    connection_class = type(
        "DBconnection",
        (),
        {
            "login_endpoint_base": "https://login.microsoftonline.com/",
            "sql_scope": "https://database.windows.net/.default",
            "client_factory": None,
        },
    )
    package = types.ModuleType("my_package")
    module = types.ModuleType("my_package.sqllink")
    module.DBconnection = connection_class
    package.sqllink = module
    monkeypatch.setitem(sys.modules, "my_package", package)
    monkeypatch.setitem(sys.modules, "my_package.sqllink", module)
    return connection_class


def test_activation_points_the_connection_provider_at_the_issuer_and_restores_it(tmp_path, monkeypatch):
    connection_class = _fake_sqllink(monkeypatch)
    ws = local_workspace.create_workspace(tmp_path / "ws", catalog=unique_catalog(), config=SMALL_CONFIG)
    try:
        with ws.activate():
            assert connection_class.login_endpoint_base == ws.config.login_endpoint_base
            assert connection_class.sql_scope == ws.config.sql_scope
            assert connection_class.client_factory is LocalConfidentialClientApplication
        assert connection_class.login_endpoint_base == "https://login.microsoftonline.com/"
        assert connection_class.client_factory is None
        assert local_workspace.active_workspace() is None
    finally:
        ws.destroy()


def test_local_workspace_variable_binds_a_fresh_process_at_session_creation(small_workspace):
    script = textwrap.dedent(
        """
        from pyspark.sql import SparkSession
        from pyspark.dbutils import DBUtils
        import local_workspace
        assert local_workspace.active_workspace() is None
        spark = SparkSession.builder.appName("integrity-tests").getOrCreate()
        dbutils = DBUtils(spark)
        print(dbutils.secrets.get(scope="kelvo-prd-scope", key="ZUMA-SQLDB-ServerName"))
        print(local_workspace.active_workspace().connect())
        """
    )
    env = {**os.environ, "LOCAL_WORKSPACE": str(small_workspace.folder), "PYTHONPATH": str(REPO)}
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, cwd=REPO)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        small_workspace.config.server,
        f"LocalSqlConnection(server={small_workspace.config.server!r}, database={small_workspace.config.database!r})",
    ]


def test_local_workspace_variable_naming_no_workspace_fails_at_session_creation(tmp_path):
    env = {**os.environ, "LOCAL_WORKSPACE": str(tmp_path / "missing"), "PYTHONPATH": str(REPO)}
    script = "from pyspark.sql import SparkSession; SparkSession.builder.getOrCreate()"
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, cwd=REPO)
    assert done.returncode != 0
    assert f"LOCAL_WORKSPACE: {tmp_path / 'missing'} does not hold a local workspace" in done.stderr


def _real_sqllink():
    try:
        from my_package.sqllink import DBconnection
    except ImportError:
        pytest.skip("my_package.sqllink is not built")
    return DBconnection


def test_activation_configures_the_real_connection_provider(small_workspace):
    connection_class = _real_sqllink()
    assert connection_class.login_endpoint_base == small_workspace.config.login_endpoint_base
    assert connection_class.sql_scope == small_workspace.config.sql_scope
    assert connection_class.client_factory is LocalConfidentialClientApplication
