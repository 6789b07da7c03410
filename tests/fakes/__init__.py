"""The tests' stand-ins and helpers, one module per service; `from fakes import X` finds any of them.

- jdbc: Py4J errors, the metadata database's JDBC objects, statements as SQL Server reads them
- dbutils: dbutils.fs and dbutils.secrets, scripted or over real folders
- recorders: objects that record how they are called
- workspaces: local workspaces, the one template() of a whole run, running it
- storage: SAS URLs, what a test may print, CSV through Spark
"""

# The twelve extension modules of the package, in the order of the run's
# collaborators.
MODULES = [
    "intake",
    "sqllink",
    "workspace",
    "pathkit",
    "registry",
    "harvest",
    "probe",
    "probebatch",
    "gauge",
    "trail",
    "ledger",
    "tabcheck",
]

from .dbutils import FakeDbutils, FakeEntry, FakeFs, FakeSecrets, VolumeDbutils, VolumeFs, missing_file_error, touch
from .jdbc import (
    HOSTILE,
    JAVA_ERROR_SHAPES,
    FakeConnection,
    FakeJavaThrowable,
    FakeProvider,
    FakePy4JJavaError,
    FakeResultSet,
    FakeStatement,
    hostile_job_id,
    sql_call,
)
from .recorders import CallRecorder, ChainRecorder, Journal, answering_method, journaled_class
from .storage import (
    CONTAINER,
    FIXED_TOKEN_PROVIDER,
    ISSUED_SIGNATURES,
    SIGNATURE_SHOWN,
    Tee,
    Untouchable,
    abfs_settings,
    in_query,
    read_csv_text,
)
from .workspaces import (
    CSV_CHECKS,
    EXAMPLE,
    HOSTILE_NAME,
    example,
    files_under,
    hostile_config,
    run,
    run_with_stat_model,
    standard_layers,
    template,
    unique_catalog,
    volumes,
)
