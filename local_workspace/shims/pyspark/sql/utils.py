"""Older import place of Spark's errors (pyspark.sql.utils.AnalysisException)."""

from pyspark.errors import AnalysisException, IllegalArgumentException, PySparkException

__all__ = ["AnalysisException", "IllegalArgumentException", "PySparkException"]
