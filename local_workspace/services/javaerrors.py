"""Errors shaped like those a cluster's Python sees when a call through the Spark JVM gateway fails.

On Databricks, the JDBC driver and dbutils run in the JVM. A Java exception
reaches Python as py4j's Py4JJavaError, whose text is the call line, then the
Java exception line and its stack trace:

    An error occurred while calling o123.execute.
    : com.microsoft.sqlserver.jdbc.SQLServerException: Database 'db' on server 'srv' is not currently available. ...
    	at com.microsoft.sqlserver.jdbc.SQLServerException.makeFromDatabaseError(SQLServerException.java)
    	at ...

and whose `java_exception` is the Java object (a SQLException answers
getErrorCode() with SQL Server's error number). The stand-ins raise errors of
this shape, and only these: never a Python OSError or KeyError, which a
cluster's Python never sees from the platform. Code recognises a failure by
its Java class (java_exception.getClass().getName()).
"""

from __future__ import annotations

import functools
import itertools
from typing import Any, Callable, Sequence

_OBJECT_IDS = itertools.count(100)

# What follows every trace: the call crossing the gateway into the JVM.
GATEWAY_FRAMES = (
    "sun.reflect.NativeMethodAccessorImpl.invoke0(Native Method)",
    "sun.reflect.NativeMethodAccessorImpl.invoke(NativeMethodAccessorImpl.java)",
    "java.lang.reflect.Method.invoke(Method.java)",
    "py4j.reflection.MethodInvoker.invoke(MethodInvoker.java)",
    "py4j.reflection.ReflectionEngine.invoke(ReflectionEngine.java)",
    "py4j.Gateway.invoke(Gateway.java)",
    "py4j.commands.AbstractCommand.invokeMethod(AbstractCommand.java)",
    "py4j.commands.CallCommand.execute(CallCommand.java)",
    "py4j.ClientServerConnection.run(ClientServerConnection.java)",
    "java.lang.Thread.run(Thread.java)",
)

CALL_LINE_START = "An error occurred while calling "
_TRACE_STARTS = ("\tat ", "\t... ", "Caused by: ", "\tSuppressed: ")


def new_object_id() -> str:
    """An id like those py4j gives the JVM objects Python holds ("o123")."""
    return f"o{next(_OBJECT_IDS)}"


class JavaClass:
    """A java.lang.Class as Python holds it through the gateway."""

    def __init__(self, name: str):
        self._name = name

    def getName(self) -> str:
        return self._name

    def getSimpleName(self) -> str:
        return self._name.rsplit(".", 1)[-1].rsplit("$", 1)[-1]


class JavaException:
    """A Java throwable as Python holds it through the gateway (Py4JJavaError.java_exception)."""

    def __init__(self, class_name: str, message: str, frames: Sequence[str] = ()):
        self.class_name = class_name
        self.message = message
        self.frames = tuple(frames)

    def getMessage(self) -> str:
        return self.message

    def getClass(self) -> "JavaClass":
        return JavaClass(self.class_name)

    getLocalizedMessage = getMessage

    def getCause(self) -> None:
        return None

    def toString(self) -> str:
        return f"{self.class_name}: {self.message}"

    __str__ = toString

    def __repr__(self) -> str:
        return f"JavaObject id={self.class_name}"

    def stack_trace(self) -> str:
        """What printStackTrace writes: the exception line, then one line per frame."""
        return "".join([self.toString(), "\n", *(f"\tat {frame}\n" for frame in self.frames)])


class JavaSQLException(JavaException):
    """A java.sql.SQLException: getErrorCode() is the database's error number (0 for the driver's own)."""

    def __init__(
        self,
        class_name: str,
        message: str,
        frames: Sequence[str] = (),
        error_code: int = 0,
        sql_state: str | None = None,
    ):
        super().__init__(class_name, message, frames)
        self.error_code = error_code
        self.sql_state = sql_state

    def getErrorCode(self) -> int:
        return self.error_code

    def getSQLState(self) -> str | None:
        return self.sql_state


class Py4JJavaError(Exception):
    """py4j.protocol.Py4JJavaError: a Java exception thrown by a call through the gateway.

    `call` names the JVM object and method ("o123.execute",
    "z:java.sql.DriverManager.getConnection"); the stand-in that raises may
    leave it to the method boundary that the call crossed (set_call).
    """

    def __init__(self, java_exception: JavaException, call: str | None = None):
        super().__init__(java_exception.toString())
        self.java_exception = java_exception
        self.call = call

    def set_call(self, call: str) -> None:
        if self.call is None:
            self.call = call

    @property
    def errmsg(self) -> str:
        return f"{CALL_LINE_START}{self.call or 'o0.invoke'}.\n"

    def __str__(self) -> str:
        return f"{self.errmsg}: {self.java_exception.stack_trace()}"


def gateway_method(method: Callable) -> Callable:
    """A method of an object reached through the gateway (one with `_object_id`): its Py4J errors name
    the object and the method, as in "An error occurred while calling o123.execute."."""

    @functools.wraps(method)
    def call(self: Any, *args: Any, **kwargs: Any) -> Any:
        try:
            return method(self, *args, **kwargs)
        except Py4JJavaError as err:
            err.set_call(f"{self._object_id}.{method.__name__}")
            raise

    return call


def one_line(error: BaseException) -> str:
    """The readable line of an error: a Py4J error's Java exception line, anything else as str() gives it."""
    text = str(error)
    start = text.find(CALL_LINE_START)
    call_end = text.find("\n", start) if start >= 0 else -1
    if call_end < 0:
        return text
    lines = []
    for line in text[call_end + 1 :].removeprefix(": ").split("\n"):
        if line.startswith(_TRACE_STARTS):
            break
        if line:
            lines.append(line.rstrip("\r"))
    return text[:start] + " ".join(lines) if lines else text
