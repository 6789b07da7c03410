"""Connections to the metadata database and the workspace accessor."""

import sys
import types

import pytest

from fakes import FakeDbutils
from my_package.sqllink import DBconnection
from my_package.workspace import getworkspace

SECRETS = {
    ("kelvo-prd-scope", "ZUMA-SPN-TenantId"): "tenant-1",
    ("kelvo-prd-scope", "ZUMA-SPN-ClientId"): "client-1",
    ("kelvo-prd-scope", "ZUMA-SPN-ClientSecret"): "s3cret-value",
}


class FakeJvm:
    """The parts of the Spark JVM gateway a connection needs."""

    def __init__(self):
        self.connections = []
        jvm = self

        class Properties(dict):
            def setProperty(self, key, value):
                self[key] = value

        class DriverManager:
            @staticmethod
            def getConnection(url, properties):
                con = f"<connection {len(jvm.connections) + 1}>"
                jvm.connections.append((url, dict(properties), con))
                return con

        self.java = types.SimpleNamespace(
            util=types.SimpleNamespace(Properties=Properties),
            sql=types.SimpleNamespace(DriverManager=DriverManager),
        )


class FakeSpark:
    def __init__(self, conf=None):
        self.jvm = FakeJvm()
        self._sc = types.SimpleNamespace(_gateway=types.SimpleNamespace(jvm=self.jvm))
        values = dict(conf or {})
        self.conf = types.SimpleNamespace(get=lambda key: values[key])


class TokenClient:
    """Records how the confidential client was built and what it was asked."""

    made = []

    def __init__(self, client_id, client_secret, authority):
        TokenClient.made.append((client_id, client_secret, authority))
        self.count = len(TokenClient.made)

    def acquire_token_for_client(self, scopes):
        self.scopes = scopes
        return {"access_token": f"token-{self.count}", "scopes": scopes}


class RefusingClient(TokenClient):
    def acquire_token_for_client(self, scopes):
        return {"error": "invalid_client", "error_description": "AADSTS7000215: Invalid client secret provided."}


@pytest.fixture
def dbutils_module(monkeypatch):
    """A pyspark.dbutils whose DBUtils records the session it was built on."""
    built = []

    class DBUtils:
        def __init__(self, spark):
            built.append(spark)
            self.spark = spark
            self.secrets = FakeDbutils(secrets=SECRETS).secrets

    module = types.ModuleType("pyspark.dbutils")
    module.DBUtils = DBUtils
    monkeypatch.setitem(sys.modules, "pyspark.dbutils", module)
    return built


@pytest.fixture
def notebook_dbutils(monkeypatch):
    """An IPython shell whose user namespace holds dbutils."""
    dbutils = FakeDbutils(secrets=SECRETS)
    shell = types.SimpleNamespace(user_ns={"dbutils": dbutils})
    module = types.ModuleType("IPython")
    module.get_ipython = lambda: shell
    monkeypatch.setitem(sys.modules, "IPython", module)
    return dbutils


@pytest.fixture
def token_client(monkeypatch):
    TokenClient.made.clear()
    monkeypatch.setattr(DBconnection, "client_factory", TokenClient)
    return TokenClient


def test_connection_uses_secrets_token_and_gateway(dbutils_module, token_client, lines):
    spark = FakeSpark()
    con = DBconnection("metadata", "sql.example.net:1433", spark).fn_get_connection()

    url, properties, made = spark.jvm.connections[0]
    assert con == made == "<connection 1>"
    assert url == "jdbc:sqlserver://sql.example.net:1433;databaseName=metadata"
    assert properties == {"accessToken": "token-1"}
    assert token_client.made == [("client-1", "s3cret-value", "https://login.microsoftonline.com/tenant-1")]
    assert lines() == ["<connection 1>"]


def test_every_connection_gets_a_fresh_token_and_connection(dbutils_module, token_client, lines):
    spark = FakeSpark()
    provider = DBconnection("db", "srv", spark)
    first, second = provider.fn_get_connection(), provider.fn_get_connection()

    assert first != second
    assert [p["accessToken"] for _, p, _ in spark.jvm.connections] == ["token-1", "token-2"]
    assert len(token_client.made) == 2


def test_settings_are_read_when_a_connection_is_made(dbutils_module, token_client, monkeypatch, lines):
    monkeypatch.setattr(DBconnection, "login_endpoint_base", "https://login.example.cn/")
    monkeypatch.setattr(DBconnection, "sql_scope", "https://database.example.cn/.default")
    client = {}

    def factory(*args):
        client["made"] = TokenClient(*args)
        return client["made"]

    monkeypatch.setattr(DBconnection, "client_factory", factory)
    DBconnection("db", "srv", FakeSpark()).fn_get_connection()

    assert client["made"].scopes == ["https://database.example.cn/.default"]
    assert TokenClient.made[-1][2] == "https://login.example.cn/tenant-1"


def test_refused_token_request_fails_clearly_without_secrets(dbutils_module, monkeypatch, lines):
    monkeypatch.setattr(DBconnection, "client_factory", RefusingClient)
    spark = FakeSpark()
    with pytest.raises(KeyError) as failure:
        DBconnection("db", "srv", spark).fn_get_connection()

    message = str(failure.value)
    assert "access_token" in message and "Invalid client secret" in message
    assert "s3cret-value" not in message
    assert spark.jvm.connections == []


@pytest.mark.parametrize(
    "module",
    [
        None,  # the import fails with ImportError
        types.ModuleType("pyspark.dbutils"),
    ],  # a PySpark whose pyspark.dbutils has no DBUtils
)
def test_dbconnection_falls_back_to_notebook_dbutils_only_on_import_error(notebook_dbutils, monkeypatch, module):
    monkeypatch.setitem(sys.modules, "pyspark.dbutils", module)
    assert DBconnection("db", "srv", FakeSpark()).get_dbutils() is notebook_dbutils


def test_dbconnection_propagates_other_errors_of_the_runtime_dbutils(monkeypatch):
    module = types.ModuleType("pyspark.dbutils")

    def broken(spark):
        raise RuntimeError("runtime broken")

    module.DBUtils = broken
    monkeypatch.setitem(sys.modules, "pyspark.dbutils", module)
    with pytest.raises(RuntimeError, match="runtime broken"):
        DBconnection("db", "srv", FakeSpark()).get_dbutils()


def _module_failing_lookup(error):
    module = types.ModuleType("pyspark.dbutils")

    def lookup(name):
        raise error

    module.__getattr__ = lookup
    return module


@pytest.mark.parametrize(
    "error, falls_back",
    [(AttributeError("DBUtils"), True), (RuntimeError("runtime broken"), False), (ValueError("bad"), False)],
)
def test_only_a_missing_dbutils_name_falls_back_an_error_in_the_lookup_propagates(
    notebook_dbutils, monkeypatch, error, falls_back
):
    monkeypatch.setitem(sys.modules, "pyspark.dbutils", _module_failing_lookup(error))
    spark = FakeSpark({"spark.databricks.service.client.enabled": "true"})
    if falls_back:
        assert DBconnection("db", "srv", spark).get_dbutils() is notebook_dbutils
        with pytest.raises(ImportError):
            getworkspace(spark)
        return
    for call in (lambda: DBconnection("db", "srv", spark).get_dbutils(), lambda: getworkspace(spark)):
        with pytest.raises(type(error), match=str(error)):
            call()


@pytest.mark.parametrize(
    "value, branch",
    [("true", "runtime"), ("True", "notebook"), ("1", "notebook"), ("false", "notebook")],
)
def test_workspace_accessor_chooses_dbutils_by_configuration(value, branch, dbutils_module, notebook_dbutils):
    spark = FakeSpark({"spark.databricks.service.client.enabled": value})
    utils = getworkspace(spark)

    assert utils.spark is spark
    if branch == "runtime":
        assert dbutils_module == [spark] and utils.dbutils.spark is spark
    else:
        assert utils.dbutils is notebook_dbutils and dbutils_module == []


def test_notebook_branch_without_dbutils_fails(monkeypatch):
    module = types.ModuleType("IPython")
    module.get_ipython = lambda: types.SimpleNamespace(user_ns={})
    monkeypatch.setitem(sys.modules, "IPython", module)
    with pytest.raises(KeyError):
        getworkspace(FakeSpark({"spark.databricks.service.client.enabled": "false"}))


class StandardModeSpark:
    """A session of a cluster in standard (shared) access mode: Spark Connect, no `_sc`."""

    conf = types.SimpleNamespace(get=lambda key: "false")

    def __getattr__(self, name):
        raise AttributeError(f"[JVM_ATTRIBUTE_NOT_SUPPORTED] Attribute `{name}` is not supported in Spark Connect")


def test_standard_access_mode_fails_before_any_secret_or_token_saying_what_the_run_needs(dbutils_module, token_client):
    with pytest.raises(RuntimeError, match=r"dedicated \(single user\) access mode") as failure:
        DBconnection("db", "srv", StandardModeSpark()).fn_get_connection()
    assert "spark._sc" in str(failure.value)
    assert token_client.made == [] and dbutils_module == []


def test_a_gateway_that_refuses_the_jdbc_classes_is_explained(dbutils_module, token_client):
    spark = FakeSpark()

    def refused(url, properties):
        raise Exception(
            "An error occurred while calling z:java.sql.DriverManager.getConnection. Trace:\n"
            "py4j.security.Py4JSecurityException: Method public static java.sql.Connection "
            "java.sql.DriverManager.getConnection(...) is not whitelisted on class class java.sql.DriverManager"
        )

    spark.jvm.java.sql.DriverManager.getConnection = staticmethod(refused)
    with pytest.raises(RuntimeError, match=r"dedicated \(single user\) access mode") as failure:
        DBconnection("db", "srv", spark).fn_get_connection()
    assert "is not whitelisted" in str(failure.value.__cause__)
