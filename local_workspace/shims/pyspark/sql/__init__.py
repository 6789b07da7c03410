"""pyspark.sql of the local workspace: the Spark session."""

from .session import SparkSession

__all__ = ["SparkSession"]
