"""Column expressions of the local workspace's data frames.

A Column is an expression over the fields of one row. It is built without a
data frame (col("x"), lit(1), df["x"] == "", ...) and bound to a frame's
columns when the frame evaluates it, as Spark resolves a plan.

Values follow Spark SQL's rules for null: a comparison with null is null,
`|` is true if either side is true and null if the other side is null, `&` is
false if either side is false, and a filter keeps only the rows whose
condition is true.
"""

from __future__ import annotations

import operator
from typing import Any, Callable, List, Sequence

from pyspark.errors import AnalysisException

Evaluator = Callable[[Sequence[Any]], Any]


class Scope:
    """The columns an expression is resolved against, and how names compare."""

    def __init__(self, columns: List[str], case_sensitive: bool):
        self.columns = list(columns)
        self.case_sensitive = case_sensitive

    def resolve(self, name: str) -> int:
        """Position of the column `name`; Spark's AnalysisException when there is no such column."""
        wanted = _unquoted(name)
        matches = [i for i, column in enumerate(self.columns) if self._same(column, wanted)]
        if len(matches) == 1:
            return matches[0]
        if matches:
            candidates = ", ".join(f"`{self.columns[i]}`" for i in matches)
            raise AnalysisException(
                f"Reference `{wanted}` is ambiguous, could be: [{candidates}].",
                error_class="AMBIGUOUS_REFERENCE",
                message_parameters={"name": f"`{wanted}`"},
            )
        raise unresolved_column(wanted, self.columns)

    def _same(self, column: str, name: str) -> bool:
        return column == name if self.case_sensitive else column.lower() == name.lower()


def unresolved_column(name: str, columns: List[str]) -> AnalysisException:
    text = f"A column or function parameter with name `{name}` cannot be resolved."
    if not columns:
        return AnalysisException(
            text, error_class="UNRESOLVED_COLUMN.WITHOUT_SUGGESTION", message_parameters={"objectName": f"`{name}`"}
        )
    proposal = ", ".join(f"`{column}`" for column in columns)
    return AnalysisException(
        f"{text} Did you mean one of the following? [{proposal}].",
        error_class="UNRESOLVED_COLUMN.WITH_SUGGESTION",
        message_parameters={"objectName": f"`{name}`", "proposal": proposal},
    )


def _unquoted(name: str) -> str:
    if len(name) >= 2 and name.startswith("`") and name.endswith("`"):
        return name[1:-1].replace("``", "`")
    return name


class Column:
    """An expression: `text` is how Spark would show it, `bind` resolves it against a Scope."""

    def __init__(self, text: str, bind: Callable[[Scope], Evaluator]):
        self._text = text
        self._bind = bind

    def evaluator(self, scope: Scope) -> Evaluator:
        return self._bind(scope)

    def __repr__(self) -> str:
        return f"Column<'{self._text}'>"

    # A Column's truth value would silently stand for "the expression exists",
    # so `if df.a == ""` or `a or b` are refused as PySpark refuses them.
    def __bool__(self) -> bool:
        raise ValueError(
            "Cannot convert column into bool: please use '&' for 'and', '|' for 'or', '~' for 'not' "
            "when building DataFrame boolean expressions."
        )

    def __iter__(self) -> Any:
        raise TypeError("Column is not iterable")

    __hash__ = None  # type: ignore[assignment]

    def isNull(self) -> "Column":
        return _unary(f"({self._text} IS NULL)", self, lambda v: v is None, null_in_null_out=False)

    def isNotNull(self) -> "Column":
        return _unary(f"({self._text} IS NOT NULL)", self, lambda v: v is not None, null_in_null_out=False)

    def alias(self, name: str) -> "Column":
        return Column(f"{self._text} AS {name}", self._bind)

    def __eq__(self, other: Any) -> "Column":  # type: ignore[override]
        return _comparison("=", operator.eq, self, other)

    def __ne__(self, other: Any) -> "Column":  # type: ignore[override]
        return ~_comparison("=", operator.eq, self, other)

    def __lt__(self, other: Any) -> "Column":
        return _comparison("<", operator.lt, self, other)

    def __le__(self, other: Any) -> "Column":
        return _comparison("<=", operator.le, self, other)

    def __gt__(self, other: Any) -> "Column":
        return _comparison(">", operator.gt, self, other)

    def __ge__(self, other: Any) -> "Column":
        return _comparison(">=", operator.ge, self, other)

    def __or__(self, other: Any) -> "Column":
        return _logical("OR", _or, self, other)

    def __ror__(self, other: Any) -> "Column":
        return _logical("OR", _or, _as_column(other), self)

    def __and__(self, other: Any) -> "Column":
        return _logical("AND", _and, self, other)

    def __rand__(self, other: Any) -> "Column":
        return _logical("AND", _and, _as_column(other), self)

    def __invert__(self) -> "Column":
        return _unary(f"(NOT {self._text})", self, lambda v: not v, null_in_null_out=True)


def reference(name: str) -> Column:
    """The column `name` of whatever frame evaluates the expression (functions.col)."""

    def bind(scope: Scope) -> Evaluator:
        index = scope.resolve(name)
        return lambda row: row[index]

    return Column(_unquoted(name), bind)


def literal(value: Any) -> Column:
    if isinstance(value, Column):
        return value
    text = "NULL" if value is None else str(value).lower() if isinstance(value, bool) else str(value)
    return Column(text, lambda scope: lambda row: value)


_as_column = literal


def _unary(text: str, operand: Column, function: Callable[[Any], Any], null_in_null_out: bool) -> Column:
    def bind(scope: Scope) -> Evaluator:
        evaluate = operand.evaluator(scope)

        def apply(row: Sequence[Any]) -> Any:
            value = evaluate(row)
            return None if null_in_null_out and value is None else function(value)

        return apply

    return Column(text, bind)


def _comparison(symbol: str, function: Callable[[Any, Any], Any], left: Any, right: Any) -> Column:
    left, right = _as_column(left), _as_column(right)

    def bind(scope: Scope) -> Evaluator:
        first, second = left.evaluator(scope), right.evaluator(scope)

        def apply(row: Sequence[Any]) -> Any:
            a, b = first(row), second(row)
            return None if a is None or b is None else function(a, b)

        return apply

    return Column(f"({left._text} {symbol} {right._text})", bind)


def _or(a: Any, b: Any) -> Any:
    if a is True or b is True:
        return True
    return None if a is None or b is None else False


def _and(a: Any, b: Any) -> Any:
    if a is False or b is False:
        return False
    return None if a is None or b is None else True


def _logical(symbol: str, function: Callable[[Any, Any], Any], left: Any, right: Any) -> Column:
    left, right = _as_column(left), _as_column(right)

    def bind(scope: Scope) -> Evaluator:
        first, second = left.evaluator(scope), right.evaluator(scope)
        return lambda row: function(first(row), second(row))

    return Column(f"({left._text} {symbol} {right._text})", bind)


__all__ = ["Column", "Scope", "literal", "reference", "unresolved_column"]
