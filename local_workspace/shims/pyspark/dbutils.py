"""`from pyspark.dbutils import DBUtils` as on Databricks: DBUtils(spark) of the active local workspace."""

from local_workspace.services.dbutils import DBUtils

__all__ = ["DBUtils"]
