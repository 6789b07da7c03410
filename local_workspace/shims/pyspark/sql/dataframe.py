"""Data frames of the local workspace's Spark stand-in: rows in memory, cut into partitions.

What is here is what data checks and CSV round trips use: `columns`,
`df["name"]` / `df.name` column objects, `filter`/`where`, `count`,
`coalesce`, `repartition`, `write`, and `collect`/`take`/`first` for looking
at rows. Column names resolve as Spark resolves them: without regard to case
unless the session sets spark.sql.caseSensitive to true.
"""

from __future__ import annotations

from typing import Any, Iterable, List, Optional, Sequence

from pyspark.errors import AnalysisException

from .column import Column, Scope, reference
from .types import Row
from .writer import DataFrameWriter

DEFAULT_PARTITIONS = 2  # local[*] on the project's two-core machines

Partition = List[tuple]


class DataFrame:
    def __init__(self, spark: Any, columns: Sequence[str], types: Sequence[str], partitions: Sequence[Partition]):
        self.sparkSession = spark
        self._columns = list(columns)
        self._types = list(types)
        self._partitions = [list(partition) for partition in partitions]

    # --- shape ---------------------------------------------------------------
    @property
    def columns(self) -> List[str]:
        return list(self._columns)

    @property
    def dtypes(self) -> List[tuple]:
        return list(zip(self._columns, self._types))

    @property
    def rdd(self) -> "_Partitions":
        return _Partitions(len(self._partitions))

    def __repr__(self) -> str:
        return "DataFrame[" + ", ".join(f"{name}: {kind}" for name, kind in self.dtypes) + "]"

    # --- columns -------------------------------------------------------------
    def __getitem__(self, item: Any) -> Column:
        if isinstance(item, int):
            if not 0 <= item < len(self._columns):
                raise IndexError(f"column index {item} out of range (the frame has {len(self._columns)} columns)")
            item = self._columns[item]
        if not isinstance(item, str):
            raise TypeError(f"unexpected item type: {type(item).__name__}")
        name = self._columns[self._scope().resolve(item)]  # an unknown name fails here, as in Spark
        return reference(name)

    def __getattr__(self, name: str) -> Column:
        if name.startswith("_") or name not in self.__dict__.get("_columns", ()):
            raise AttributeError(f"'DataFrame' object has no attribute '{name}'")
        return reference(name)

    def col(self, name: str) -> Column:
        return self[name]

    def _scope(self) -> Scope:
        return Scope(self._columns, _case_sensitive(self.sparkSession))

    # --- transformations -----------------------------------------------------
    def filter(self, condition: Any) -> "DataFrame":
        if not isinstance(condition, Column):
            raise NotImplementedError(
                "filter with SQL text is not available in the local workspace's Spark stand-in: pass a Column"
            )
        evaluate = condition.evaluator(self._scope())
        kept = []
        for partition in self._partitions:
            kept.append([row for row in partition if _is_true(evaluate(row), condition)])
        return self._with_partitions(kept)

    where = filter

    def coalesce(self, numPartitions: int) -> "DataFrame":
        """At most `numPartitions` partitions, made by joining neighbours (no shuffle)."""
        if numPartitions < 1:
            raise ValueError(f"Number of partitions ({numPartitions}) must be positive.")
        count = min(numPartitions, len(self._partitions))
        if count == len(self._partitions):
            return self._with_partitions(self._partitions)
        return self._with_partitions([sum(group, []) for group in _groups(self._partitions, count)])

    def repartition(self, numPartitions: int) -> "DataFrame":
        """Exactly `numPartitions` partitions, rows dealt out in turn."""
        if numPartitions < 1:
            raise ValueError(f"Number of partitions ({numPartitions}) must be positive.")
        rows = self._rows()
        return self._with_partitions([rows[i::numPartitions] for i in range(numPartitions)])

    def _with_partitions(self, partitions: Sequence[Partition]) -> "DataFrame":
        return DataFrame(self.sparkSession, self._columns, self._types, partitions)

    # --- actions -------------------------------------------------------------
    def count(self) -> int:
        return sum(len(partition) for partition in self._partitions)

    def collect(self) -> List[Row]:
        return [Row.of(self._columns, row) for row in self._rows()]

    def take(self, num: int) -> List[Row]:
        return self.collect()[:num]

    def head(self, n: Optional[int] = None) -> Any:
        return self.first() if n is None else self.take(n)

    def first(self) -> Optional[Row]:
        rows = self.take(1)
        return rows[0] if rows else None

    def isEmpty(self) -> bool:
        return self.count() == 0

    @property
    def write(self) -> DataFrameWriter:
        return DataFrameWriter(self)

    def _rows(self) -> List[tuple]:
        return [row for partition in self._partitions for row in partition]


class _Partitions:
    """df.rdd, as far as the stand-in has one: its number of partitions."""

    def __init__(self, count: int):
        self._count = count

    def getNumPartitions(self) -> int:
        return self._count


def _groups(items: List[Any], count: int) -> List[List[Any]]:
    return [items[i * len(items) // count : (i + 1) * len(items) // count] for i in range(count)]


def _is_true(value: Any, condition: Column) -> bool:
    if value is None or isinstance(value, bool):
        return value is True
    raise AnalysisException(
        f'Cannot resolve "{condition._text}" due to data type mismatch: '
        f'filter expression "{condition._text}" is not a boolean.',
        error_class="DATATYPE_MISMATCH.FILTER_NOT_BOOLEAN",
    )


def _case_sensitive(spark: Any) -> bool:
    conf = getattr(spark, "conf", None)
    if conf is None:
        return False
    return str(conf.get("spark.sql.caseSensitive", "false")).lower() == "true"


def _type_name(values: Iterable[Any]) -> str:
    for value in values:
        if value is None:
            continue
        if isinstance(value, bool):
            return "boolean"
        if isinstance(value, int):
            return "bigint"
        if isinstance(value, float):
            return "double"
        if isinstance(value, str):
            return "string"
        return type(value).__name__.lower()
    return "void"


def _schema_names_and_types(schema: Any, rows: List[Any]) -> "tuple[List[str], Optional[List[str]]]":
    """Column names (and declared types, if any) from a list of names, a DDL text or a StructType."""
    if schema is None:
        if not rows or not (isinstance(rows[0], dict) or getattr(rows[0], "__fields__", None)):
            raise ValueError("createDataFrame without a schema needs rows that name their fields (dicts or Rows)")
        first = rows[0]
        return (list(first) if isinstance(first, dict) else list(first.__fields__)), None
    if isinstance(schema, str):
        pairs = [part.strip().split(None, 1) for part in schema.split(",") if part.strip()]
        if any(len(pair) != 2 for pair in pairs):
            raise ValueError(f"schema text must be 'name type, ...': {schema!r}")
        return [name.strip("`") for name, _ in pairs], [kind.strip().lower() for _, kind in pairs]
    if hasattr(schema, "fieldNames"):
        return list(schema.fieldNames()), None
    return [str(name) for name in schema], None


def _row_values(row: Any, names: List[str]) -> tuple:
    if isinstance(row, dict):
        return tuple(row.get(name) for name in names)
    if getattr(row, "__fields__", None):
        return tuple(row[name] for name in names)
    values = tuple(row) if isinstance(row, (tuple, list)) else (row,)
    if len(values) != len(names):
        raise ValueError(
            f"[LENGTH_SHOULD_BE_THE_SAME] a row has {len(values)} values for {len(names)} columns: {row!r}"
        )
    return values


def create_data_frame(
    spark: Any, data: Iterable[Any], schema: Any = None, samplingRatio: Any = None, verifySchema: bool = True
) -> DataFrame:
    """spark.createDataFrame(rows, schema): rows as tuples, lists, dicts or Rows; schema as a list of
    names, a DDL text ("id string, name string") or an object with fieldNames(); None is null."""
    rows = list(data)
    names, declared = _schema_names_and_types(schema, rows)
    values = [_row_values(row, names) for row in rows]
    types = declared or [_type_name(row[i] for row in values) for i in range(len(names))]
    return DataFrame(spark, names, types, _groups(values, _parallelism(spark)))


def _parallelism(spark: Any) -> int:
    conf = getattr(spark, "conf", None)
    setting = conf.get("spark.default.parallelism", None) if conf is not None else None
    return max(1, int(setting)) if setting else DEFAULT_PARTITIONS


__all__ = ["DataFrame", "create_data_frame"]
