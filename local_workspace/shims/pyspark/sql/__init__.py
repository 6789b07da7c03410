"""pyspark.sql of the local workspace: the Spark session, data frames, columns and rows."""

from .column import Column
from .dataframe import DataFrame
from .session import SparkSession
from .types import Row

__all__ = ["Column", "DataFrame", "Row", "SparkSession"]
