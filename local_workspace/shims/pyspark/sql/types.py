"""Rows of the local workspace's data frames (pyspark.sql.types.Row)."""

from __future__ import annotations

from typing import Any, Dict, List


class Row(tuple):
    """A tuple whose fields can also be read by name: row.id, row["id"], row.asDict().

    Row(id="1", name="a") keeps the order of the keywords, as PySpark 3 does.
    """

    __fields__: List[str]

    def __new__(cls, *args: Any, **kwargs: Any) -> "Row":
        if args and kwargs:
            raise ValueError("Can not use both args and kwargs to create Row")
        row = tuple.__new__(cls, kwargs.values() if kwargs else args)
        row.__fields__ = list(kwargs)
        return row

    @classmethod
    def of(cls, names: List[str], values: Any) -> "Row":
        row = tuple.__new__(cls, values)
        row.__fields__ = list(names)
        return row

    def asDict(self) -> Dict[str, Any]:
        if not self.__fields__:
            raise TypeError("Cannot convert a Row class into dict")
        return dict(zip(self.__fields__, self))

    def __getitem__(self, item: Any) -> Any:
        if isinstance(item, str):
            try:
                return tuple.__getitem__(self, self.__fields__.index(item))
            except ValueError:
                raise ValueError(item) from None
        return tuple.__getitem__(self, item)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            return tuple.__getitem__(self, self.__fields__.index(name))
        except ValueError:
            raise AttributeError(name) from None

    def __repr__(self) -> str:
        if self.__fields__:
            return "Row(" + ", ".join(f"{k}={v!r}" for k, v in zip(self.__fields__, self)) + ")"
        return "<Row(" + ", ".join(repr(v) for v in self) + ")>"

    def __reduce__(self) -> Any:
        return (Row.of, (self.__fields__, tuple(self)))


__all__ = ["Row"]
