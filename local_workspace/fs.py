"""dbutils.fs of a workspace: listing and moving files of its Unity Catalog volumes.

Volume paths are real paths under /Volumes. Paths are accepted as
"/Volumes/...", "dbfs:/Volumes/..." and, because on a cluster the DBFS mount
shows the same files, "/dbfs/Volumes/..." (with or without the leading slash).
Runs of slashes count as one, as in Hadoop paths. Only the catalogs of the
workspace can be reached.
"""

from __future__ import annotations

import errno
import os
import posixpath
import shutil
from pathlib import Path
from typing import Callable, Iterable, NamedTuple

VOLUMES_ROOT = Path("/Volumes")
DBFS_SCHEME = "dbfs:"


class FileInfo(NamedTuple):
    """One listing entry, as Databricks gives it: folders end in '/' in both path and name."""

    path: str
    name: str
    size: int
    modificationTime: int

    def isDir(self) -> bool:
        return self.name.endswith("/")

    def isFile(self) -> bool:
        return not self.isDir()


class WorkspacePathError(ValueError):
    """A path outside the workspace's volumes."""


class FileSystemService:
    """dbutils.fs for the catalogs of one workspace."""

    def __init__(
        self,
        catalogs: Iterable[str],
        volumes_root: Path = VOLUMES_ROOT,
        before_move: Callable[[str, str], None] = lambda src, dst: None,
    ):
        self._catalogs = tuple(catalogs)
        self._root = volumes_root
        self._before_move = before_move

    def __repr__(self) -> str:
        return f"FileSystemService(catalogs={list(self._catalogs)})"

    def ls(self, path: str) -> list[FileInfo]:
        """Entries of a folder sorted by name (a file lists as itself)."""
        local = self.local_path(path)
        if not local.exists():
            raise FileNotFoundError(f"java.io.FileNotFoundException: File {self.uri(local)} does not exist.")
        if not local.is_dir():
            return [self._info(local)]
        return [self._info(entry) for entry in sorted(local.iterdir(), key=lambda p: p.name)]

    def mv(self, from_path: str, to_path: str, recurse: bool = False) -> bool:
        """Moves a file, or a folder with recurse=True; never replaces an existing destination."""
        source, target = self.local_path(from_path), self.local_path(to_path)
        shown = f"{self.uri(source)} to {self.uri(target)}"
        if not source.exists():
            raise FileNotFoundError(f"Cannot move {shown}: the source does not exist.")
        if source.is_dir() and not recurse:
            raise IsADirectoryError(f"Cannot move {shown}: the source is a folder; pass recurse=True to move it.")
        if target.exists() or target.is_symlink():
            raise FileExistsError(f"Cannot move {shown}: the destination already exists; the source was left in place.")
        self._before_move(str(from_path), str(to_path))
        target.parent.mkdir(parents=True, exist_ok=True)
        _move_without_replacing(source, target, shown)
        return True

    def local_path(self, path: str) -> Path:
        """The real path of a workspace path; refuses paths outside the workspace's catalogs."""
        text = str(path)
        rest = text[len(DBFS_SCHEME) :] if text.startswith(DBFS_SCHEME) else text
        normal = posixpath.normpath("/" + rest.lstrip("/"))
        if normal.startswith("/dbfs/"):
            normal = normal[len("/dbfs") :]
        parts = normal.strip("/").split("/")
        if len(parts) < 2 or parts[0] != self._root.name or parts[1] not in self._catalogs:
            raise WorkspacePathError(
                f"The path {text!r} is outside this workspace: only {', '.join(self._catalog_roots())} can be used."
            )
        return self._root.joinpath(*parts[1:])

    def uri(self, local: Path) -> str:
        relative = local.relative_to(self._root)
        return f"{DBFS_SCHEME}/{self._root.name}/{relative.as_posix()}"

    def _catalog_roots(self) -> list[str]:
        return [f"/{self._root.name}/{catalog}/" for catalog in self._catalogs]

    def _info(self, local: Path) -> FileInfo:
        info = local.stat()
        slash = "/" if local.is_dir() else ""
        return FileInfo(
            path=self.uri(local) + slash,
            name=local.name + slash,
            size=0 if slash else info.st_size,
            modificationTime=int(info.st_mtime * 1000),
        )


def _move_without_replacing(source: Path, target: Path, shown: str) -> None:
    if source.is_dir():
        shutil.move(source, target)  # the caller made sure that the destination does not exist
        return
    try:
        os.link(source, target)  # fails instead of replacing an existing destination
    except FileExistsError:
        raise FileExistsError(f"Cannot move {shown}: the destination already exists; the source was left in place.")
    except OSError as err:
        if err.errno not in (errno.EXDEV, errno.EPERM, errno.EMLINK, errno.ENOTSUP):
            raise
        shutil.copy2(source, target)
    os.unlink(source)
