"""File intake and file validation for Databricks workspaces.

Each module of this package is a compiled extension exposing one class:

    intake      IntakeRun               run driver
    sqllink     DBconnection            metadata database connections
    workspace   getworkspace            Spark session and dbutils
    pathkit     Dtbaseconnect           layer folders, target paths, listings
    registry    databasereaders         metadata reads
    harvest     RetriveListofFiles      file discovery
    probe       AttributeRetriever      attributes of one file
    probebatch  Retrivelistattributes   attributes of a batch
    gauge       AttributeValidator      attribute validation
    trail       commonlogs              delta logs and alerts
    ledger      updatinglogs            file, attribute and pickup logs
    tabcheck    TabCheck                CSV checks through SAS URLs

Platform libraries (pyspark, msal, IPython, Pillow) are imported only when an
operation needs them, so the package imports anywhere.
"""

from ._version import __version__

__all__ = ["__version__"]
