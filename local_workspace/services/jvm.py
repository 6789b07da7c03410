"""The few JVM classes the intake run reaches through the Spark gateway.

`jvm.java.util.Properties()` and `jvm.java.sql.DriverManager.getConnection(url,
properties)`; connections go to the metadata database of the active workspace.
"""

from __future__ import annotations

from typing import Any

from .. import active
from ..switches.costs import charge
from ..database.jdbc import LocalSqlConnection

_HIDDEN_PROPERTIES = {"accesstoken", "password"}


class Properties:
    """java.util.Properties: text keys and values. Printing hides token and password values."""

    def __init__(self) -> None:
        self._values: dict[str, str] = {}

    def setProperty(self, key: str, value: str) -> str | None:
        previous = self._values.get(key)
        self._values[key] = value
        return previous

    def getProperty(self, key: str, default: str | None = None) -> str | None:
        return self._values.get(key, default)

    put = setProperty

    def get(self, key: str) -> str | None:
        return self._values.get(key)

    def containsKey(self, key: str) -> bool:
        return key in self._values

    def size(self) -> int:
        return len(self._values)

    def __repr__(self) -> str:
        shown = {k: ("***" if k.lower() in _HIDDEN_PROPERTIES else v) for k, v in self._values.items()}
        return "{" + ", ".join(f"{k}={v}" for k, v in shown.items()) + "}"


class DriverManager:
    """java.sql.DriverManager for jdbc:sqlserver:// URLs of the active workspace."""

    @staticmethod
    def getConnection(url: str, properties: Any) -> LocalSqlConnection:
        charge("connection")  # with the token request made just before it
        return active.required().connect_jdbc(url, properties)


class JavaPackage:
    """A package of the JVM view; unknown names fail with the list of what exists."""

    def __init__(self, name: str, members: dict[str, Any]):
        self._name = name
        self._members = members

    def __getattr__(self, attribute: str) -> Any:
        members = self.__dict__.get("_members", {})
        if attribute in members:
            return members[attribute]
        raise AttributeError(
            f"{self.__dict__.get('_name')}.{attribute} is not available in the local workspace's JVM "
            f"(available here: {', '.join(sorted(members))})"
        )

    def __repr__(self) -> str:
        return f"<JavaPackage {self._name}>"


def make_jvm_view() -> JavaPackage:
    util = JavaPackage("java.util", {"Properties": Properties})
    sql = JavaPackage("java.sql", {"DriverManager": DriverManager})
    return JavaPackage("jvm", {"java": JavaPackage("java", {"util": util, "sql": sql})})


class Gateway:
    def __init__(self) -> None:
        self.jvm = make_jvm_view()


class SparkContext:
    """What the intake run uses of the session's context: its gateway (`_gateway.jvm`)."""

    def __init__(self, app_name: str):
        self.appName = app_name
        self._gateway = Gateway()
        self._jvm = self._gateway.jvm

    def __repr__(self) -> str:
        return f"<SparkContext appName={self.appName} (local workspace)>"
