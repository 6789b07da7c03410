import os
import shutil
import uuid

import pytest


@pytest.fixture
def lines(capsys):
    """The printed lines so far (each call drains the capture)."""

    def read():
        return capsys.readouterr().out.splitlines()

    return read


@pytest.fixture
def volume():
    """A fresh folder under /Volumes, removed afterwards."""
    root = f"/Volumes/test_{uuid.uuid4().hex}"
    os.makedirs(root)
    yield root
    shutil.rmtree(root)


@pytest.fixture(params=["refuse", "replace"])
def mv_onto_existing(request):
    """Whether a local workspace's dbutils.fs.mv refuses or silently replaces an existing destination
    (its dbutils setting): not documented for a cluster's volumes, so a run must keep every file under both."""
    return request.param


@pytest.fixture
def local_run(request, tmp_path):
    """An active local workspace seeded from the test module's LOCAL_CONFIG,
    with a DBconnection to its metadata database: (workspace, dbcon, spark)."""
    lw = pytest.importorskip("local_workspace")
    from pyspark.sql import SparkSession

    from my_package.sqllink import DBconnection

    ws = lw.create_workspace(
        tmp_path / "ws", catalog=f"test_{uuid.uuid4().hex[:12]}", config=request.module.LOCAL_CONFIG
    )
    try:
        with ws.activate():
            spark = SparkSession.builder.getOrCreate()

            def secret(key):
                return ws.secret_store.get(lw.SECRET_SCOPE, key)

            yield ws, DBconnection(secret("ZUMA-SQLDB-DBName"), secret("ZUMA-SQLDB-ServerName"), spark), spark
    finally:
        ws.destroy()
