"""The fixtures every test module shares. Plain helpers live in tests/fakes/ (one module per service);
no test module imports another."""

import os
import shutil
import subprocess
import sys
import uuid
from pathlib import Path

import pytest

from fakes import ISSUED_SIGNATURES, SIGNATURE_SHOWN, Tee, in_query, unique_catalog


@pytest.fixture
def lines(capsys):
    """The printed lines so far (each call drains the capture)."""

    def read():
        return capsys.readouterr().out.splitlines()

    return read


@pytest.fixture
def volume():
    """A fresh volume, /Volumes/<catalog>/<schema>/<volume> (the run never makes a folder directly under a
    schema: a volume is made by the catalog), removed afterwards with its catalog."""
    catalog = f"/Volumes/test_{uuid.uuid4().hex}"
    root = f"{catalog}/tests/files"
    os.makedirs(root)
    yield root
    shutil.rmtree(catalog)


@pytest.fixture(scope="session")
def stat_model(tmp_path_factory):
    """bench/stat_model.cpp built: the library that delays and counts a process's calls under /Volumes when
    preloaded into it (fakes.run_with_stat_model)."""
    library = tmp_path_factory.mktemp("stat_model") / "stat_model.so"
    source = Path(__file__).resolve().parents[1] / "bench" / "stat_model.cpp"
    compiler = os.environ.get("CXX", "g++")
    subprocess.run([compiler, "-O2", "-std=c++20", "-shared", "-fPIC", "-o", library, source, "-ldl"], check=True)
    return library


@pytest.fixture(params=["refuse", "replace"])
def mv_onto_existing(request):
    """Whether a local workspace's dbutils.fs.mv refuses or silently replaces an existing destination
    (its dbutils setting): not documented for a cluster's volumes, so a run must keep every file under both."""
    return request.param


# --- local workspaces ------------------------------------------------------------------
# The metadata databases a local workspace can use: SQLite (embedded) and the local T-SQL engine.
DATABASE_ENGINES = ("sqlite", "tsql-engine")


def _engine_unavailable():
    """Why the T-SQL engine cannot serve the tests (None when it can), asked once per session."""
    if not hasattr(_engine_unavailable, "reason"):
        try:
            from local_workspace.database.tds import engine_available
        except ImportError as err:
            _engine_unavailable.reason = f"the local workspace cannot be imported: {err}"
        else:
            _engine_unavailable.reason = engine_available()
    return _engine_unavailable.reason


def skip_unless_engine_runs(engine):
    if engine == "tsql-engine" and _engine_unavailable():
        pytest.skip(f"needs the T-SQL engine, which is not available: {_engine_unavailable()}")


def pytest_collection_modifyitems(config, items):
    """dbutils.fs.mv's two behaviours are the file system's, not the database's: on the T-SQL engine, where a
    whole run takes several times as long, a test runs with the default ("refuse") only."""
    kept, dropped = [], []
    for item in items:
        params = getattr(getattr(item, "callspec", None), "params", {})
        on_engine = params.get("database_engine") == "tsql-engine"
        (dropped if on_engine and params.get("mv_onto_existing") == "replace" else kept).append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept


@pytest.fixture(scope="session")
def tsql_engine():
    """For a test that needs the T-SQL engine itself: skipped, saying why, when it is not running."""
    skip_unless_engine_runs("tsql-engine")


@pytest.fixture(params=DATABASE_ENGINES)
def database_engine(request):
    """The metadata database of the test's local workspaces: "sqlite", or "tsql-engine" (skipped, saying
    why, when the engine is not running). A module opts in with pytest.mark.usefixtures("database_engine")."""
    skip_unless_engine_runs(request.param)
    return request.param


@pytest.fixture
def workspace(request, tmp_path):
    """Makes local workspaces, each with a catalog of its own, removed afterwards:
    `workspace(*templates, active=True, **config)` takes the templates and any other
    configuration keys (layers, profile, database_settings, ...; None leaves a key at its default). A test that also uses
    `mv_onto_existing` gets workspaces whose dbutils.fs.mv behaves that way, and one that uses `database_engine`
    workspaces whose metadata database is on that engine."""
    lw = pytest.importorskip("local_workspace")
    made = []

    def make(*templates, active=True, **config):
        catalog = unique_catalog()
        config = {"catalog": catalog, **{key: value for key, value in config.items() if value is not None}}
        if templates:
            config["templates"] = list(templates)
        if "mv_onto_existing" in request.fixturenames:
            settings = config.setdefault("dbutils_settings", {})
            settings["mv_onto_existing"] = request.getfixturevalue("mv_onto_existing")
        if "database_engine" in request.fixturenames:
            config.setdefault("database_engine", request.getfixturevalue("database_engine"))
        ws = lw.create_workspace(tmp_path / catalog, catalog=catalog, config=config)
        made.append((ws, ws.activate() if active else None))
        return ws

    yield make
    for ws, activation in reversed(made):
        if activation is not None:
            activation.deactivate()
        ws.destroy()


@pytest.fixture(scope="module", params=DATABASE_ENGINES)
def logs_workspace(request, tmp_path_factory):
    """One inactive local workspace per module and metadata database (SQLite, the T-SQL engine), shared by
    its tests: standard layer folders and one template (7, crm, orders_) whose metadata database runs the
    stored procedures, so the tests of the logging classes send the real statements to it."""
    lw = pytest.importorskip("local_workspace")
    skip_unless_engine_runs(request.param)
    catalog = unique_catalog()
    config = {
        "database_engine": request.param,
        "templates": [
            {
                "fnt_id": 7,
                "source_system": "crm",
                "file_template": "orders_",
                "file_type": "csv",
                "attributes": [{"name": "filetype", "datatype": "string", "validation_type": "file_type"}],
            },
        ],
    }
    ws = lw.create_workspace(tmp_path_factory.mktemp("lw") / catalog, catalog=catalog, config=config)
    yield ws
    ws.destroy()


@pytest.fixture
def local_run(request, workspace):
    """An active local workspace seeded from the test module's LOCAL_CONFIG,
    with a DBconnection to its metadata database: (workspace, dbcon, spark)."""
    lw = pytest.importorskip("local_workspace")
    from pyspark.sql import SparkSession

    from my_package.sqllink import DBconnection

    ws = workspace(**request.module.LOCAL_CONFIG)
    spark = SparkSession.builder.getOrCreate()

    def secret(key):
        return ws.secret_store.get(lw.SECRET_SCOPE, key)

    return ws, DBconnection(secret("ZUMA-SQLDB-DBName"), secret("ZUMA-SQLDB-ServerName"), spark), spark


# --- media ------------------------------------------------------------------------------
@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """Sample videos, images, a non-media file and folders (tests/media_fixtures.py), made once."""
    import media_fixtures

    media_fixtures.require_ffmpeg_commands()
    return media_fixtures.make_media(tmp_path_factory.mktemp("media"))


@pytest.fixture(scope="session")
def container_samples(tmp_path_factory):
    """One small video per container the package reads, made once."""
    import media_fixtures

    media_fixtures.require_ffmpeg_commands()
    return media_fixtures.make_container_samples(tmp_path_factory.mktemp("containers"))


@pytest.fixture(scope="session")
def more_container_samples(tmp_path_factory):
    """One sample of each further common container and of audio-only files, made once."""
    import media_fixtures

    media_fixtures.require_ffmpeg_commands()
    return media_fixtures.make_more_container_samples(tmp_path_factory.mktemp("more_containers"))


# --- TabCheck ---------------------------------------------------------------------------
@pytest.fixture
def no_signature_in_output(capsys, monkeypatch):
    """Fails a test that let a signature reach standard output or standard error
    (the TabCheck modules use it for every test)."""
    kept = []
    monkeypatch.setattr(sys, "stdout", Tee(sys.stdout, kept))
    monkeypatch.setattr(sys, "stderr", Tee(sys.stderr, kept))
    yield
    output = "".join(kept)
    assert not SIGNATURE_SHOWN.search(output), output
    for signature in ISSUED_SIGNATURES:
        assert signature not in output and in_query(signature) not in output


@pytest.fixture(scope="module")
def spark():
    from pyspark.sql import SparkSession

    return SparkSession.builder.getOrCreate()


@pytest.fixture
def checker():
    from my_package.tabcheck import TabCheck

    return TabCheck()
