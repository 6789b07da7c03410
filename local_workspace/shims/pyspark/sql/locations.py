"""Where spark.read and df.write of the local workspace's Spark stand-in read and write.

A location is a local path (plain or file:), a path of Azure storage's
connectors (wasbs:// or abfss://, with the SAS taken from the session's
configuration, see local_workspace.blob_storage), or, for reading only, an
http(s) URL. A load takes one file, or every file of a folder except those
whose names start with "_" or ".".
"""

from __future__ import annotations

import os
import shutil
import urllib.parse
from pathlib import Path
from typing import Any, List, Optional, Union

from pyspark.errors import AnalysisException

PathArgument = Union[str, "os.PathLike[str]"]


# --- locations -----------------------------------------------------------------
class LocalLocation:
    """A file or folder of the local file system."""

    def __init__(self, text: str):
        parsed = urllib.parse.urlsplit(text)
        local = urllib.parse.unquote(parsed.path) if parsed.scheme == "file" else text
        self.path = Path(local).absolute()
        self.shown = f"file:{self.path}"

    def kind(self) -> Optional[str]:
        if self.path.is_dir():
            return "folder"
        return "file" if self.path.exists() else None

    def read(self) -> bytes:
        return self.path.read_bytes()

    def child_names(self) -> List[str]:
        return [entry.name for entry in self.path.iterdir() if entry.is_file()]

    def read_child(self, name: str) -> bytes:
        return (self.path / name).read_bytes()

    def write_child(self, name: str, data: bytes) -> None:
        self.path.mkdir(parents=True, exist_ok=True)
        (self.path / name).write_bytes(data)

    def remove(self) -> None:
        if self.path.is_dir():
            shutil.rmtree(self.path)
        elif self.path.exists():
            self.path.unlink()


CONNECTOR_SCHEMES = ("wasbs", "abfss")


def open_location(path: PathArgument, spark: Any = None, writing: bool = False) -> Any:
    """The location `path` names; storage connectors take their SAS from `spark`'s configuration."""
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path should be a str, not {type(text).__name__}")
    scheme = urllib.parse.urlsplit(text).scheme.lower()
    if scheme in CONNECTOR_SCHEMES:
        from local_workspace.blob_storage import connector_location

        return connector_location(text, getattr(spark, "conf", None))
    if scheme in ("http", "https"):
        from local_workspace.blob_storage import SasLocation, refuse_https_write

        if writing:
            raise refuse_https_write(text)
        return SasLocation(text)
    if scheme in ("", "file"):
        return LocalLocation(text)
    raise NotImplementedError(
        f"{scheme}: locations are not available in the local workspace's Spark stand-in (it reads and writes "
        "local paths and wasbs:// or abfss:// paths of Azure storage, and reads http(s) URLs)"
    )


def _is_data_file(name: str) -> bool:
    return not name.startswith(("_", "."))


def file_contents(path: PathArgument, spark: Any) -> List[bytes]:
    """The bytes of the CSV file at `path`, or of each data file of the folder at `path`."""
    location = open_location(path, spark)
    kind = location.kind()
    if kind is None:
        raise AnalysisException(
            f"Path does not exist: {location.shown}.",
            error_class="PATH_NOT_FOUND",
            message_parameters={"path": location.shown},
        )
    if kind == "file":
        return [location.read()]
    return [location.read_child(name) for name in sorted(location.child_names()) if _is_data_file(name)]


__all__ = ["CONNECTOR_SCHEMES", "LocalLocation", "PathArgument", "file_contents", "open_location"]
