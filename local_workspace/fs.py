"""dbutils.fs of a workspace: listing and moving files of its Unity Catalog volumes.

Volume paths are real paths under /Volumes. Paths are accepted as
"/Volumes/...", "dbfs:/Volumes/..." and, because on a cluster the DBFS mount
shows the same files, "/dbfs/Volumes/..." (with or without the leading slash).
Runs of slashes count as one, as in Hadoop paths. Only the catalogs of the
workspace can be reached.

The run lists and moves every file it picks up, so both work on path texts
with one system call per step (stat, link, unlink) and cache nothing: another
process may change the volumes at any time.
"""

from __future__ import annotations

import errno
import os
import posixpath
import shutil
import stat
from pathlib import Path
from typing import Callable, Iterable, NamedTuple

from .costs import charge

VOLUMES_ROOT = Path("/Volumes")
DBFS_SCHEME = "dbfs:"
DBFS_MOUNT = "/dbfs"

# Errors of os.stat that mean "nothing there" (as Path.exists reads them).
_MISSING_ERRNOS = frozenset((errno.ENOENT, errno.ENOTDIR, errno.ELOOP, errno.EBADF))
# Errors of os.link after which a copy can still move the file (another device, no hard links here).
_NO_LINK_ERRNOS = frozenset((errno.EXDEV, errno.EPERM, errno.EMLINK, errno.ENOTSUP))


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
        self._catalog_set = frozenset(self._catalogs)
        self._root = Path(volumes_root)
        self._root_text = str(self._root)
        self._root_name = self._root.name
        self._before_move = before_move

    def __repr__(self) -> str:
        return f"FileSystemService(catalogs={list(self._catalogs)})"

    def ls(self, path: str) -> list[FileInfo]:
        """Entries of a folder sorted by name (a file lists as itself)."""
        charge("ls")
        local = self._real_path(path)
        info = _stat_or_none(local)
        if info is None:
            raise FileNotFoundError(f"java.io.FileNotFoundException: File {self._uri(local)} does not exist.")
        if not stat.S_ISDIR(info.st_mode):
            return [self._info(local, posixpath.basename(local), info)]
        with os.scandir(local) as listing:
            names = sorted(entry.name for entry in listing)
        prefix = local + "/"
        return [self._info(prefix + name, name, os.stat(prefix + name)) for name in names]

    def mv(self, from_path: str, to_path: str, recurse: bool = False) -> bool:
        """Moves a file, or a folder with recurse=True; never replaces an existing destination."""
        source, target = self._real_path(from_path), self._real_path(to_path)
        info = _stat_or_none(source)
        if info is None:
            raise FileNotFoundError(f"Cannot move {self._shown(source, target)}: the source does not exist.")
        is_folder = stat.S_ISDIR(info.st_mode)
        charge("mv")
        if is_folder and not recurse:
            raise IsADirectoryError(
                f"Cannot move {self._shown(source, target)}: the source is a folder; pass recurse=True to move it."
            )
        if _exists_or_links(target):
            raise self._exists_error(source, target)
        self._before_move(str(from_path), str(to_path))
        if is_folder:
            _make_folders(posixpath.dirname(target))
            shutil.move(source, target)  # checked above that the destination does not exist
        else:
            self._move_file(source, target)
        return True

    def local_path(self, path: str) -> Path:
        """The real path of a workspace path; refuses paths outside the workspace's catalogs."""
        return Path(self._real_path(path))

    def uri(self, local: str | Path) -> str:
        """The dbfs: URI of a real path under the volumes root."""
        text = str(local)
        if text != self._root_text and not text.startswith(self._root_text + "/"):
            raise ValueError(f"{text!r} is not under {self._root_text}")
        return self._uri(text)

    # --- paths

    def _real_path(self, path: str) -> str:
        text = str(path)
        rest = text[len(DBFS_SCHEME) :] if text.startswith(DBFS_SCHEME) else text
        normal = posixpath.normpath("/" + rest.lstrip("/"))
        if normal.startswith(DBFS_MOUNT + "/"):
            normal = normal[len(DBFS_MOUNT) :]
        parts = normal.split("/", 3)  # "", root name, catalog, rest
        if len(parts) < 3 or parts[1] != self._root_name or parts[2] not in self._catalog_set:
            raise WorkspacePathError(
                f"The path {text!r} is outside this workspace: only {', '.join(self._catalog_roots())} can be used."
            )
        return self._root_text + normal[len(self._root_name) + 1 :]

    def _uri(self, local: str) -> str:
        return f"{DBFS_SCHEME}/{self._root_name}{local[len(self._root_text) :]}"

    def _shown(self, source: str, target: str) -> str:
        return f"{self._uri(source)} to {self._uri(target)}"

    def _catalog_roots(self) -> list[str]:
        return [f"/{self._root_name}/{catalog}/" for catalog in self._catalogs]

    def _info(self, local: str, name: str, info: os.stat_result) -> FileInfo:
        if stat.S_ISDIR(info.st_mode):
            return FileInfo(self._uri(local) + "/", name + "/", 0, int(info.st_mtime * 1000))
        return FileInfo(self._uri(local), name, info.st_size, int(info.st_mtime * 1000))

    # --- moving

    def _move_file(self, source: str, target: str) -> None:
        """A hard link fails instead of replacing the destination; the source goes once the link is there."""
        try:
            _link_making_folders(source, target)
        except FileExistsError:
            raise self._exists_error(source, target) from None
        except OSError as err:
            if err.errno not in _NO_LINK_ERRNOS:
                raise
            try:
                _copy_without_replacing(source, target)
            except FileExistsError:
                raise self._exists_error(source, target) from None
        os.unlink(source)

    def _exists_error(self, source: str, target: str) -> FileExistsError:
        return FileExistsError(
            f"Cannot move {self._shown(source, target)}: the destination already exists; the source was left in place."
        )


def _stat_or_none(path: str) -> os.stat_result | None:
    """The path's status (following links), or None when nothing is there."""
    try:
        return os.stat(path)
    except OSError as err:
        if err.errno in _MISSING_ERRNOS:
            return None
        raise


def _exists_or_links(path: str) -> bool:
    """True for anything at the path, a dangling link included (one system call, no exception raised)."""
    return os.access(path, os.F_OK, follow_symlinks=False)


def _make_folders(folder: str) -> None:
    if not os.path.isdir(folder):
        os.makedirs(folder, exist_ok=True)


def _link_making_folders(source: str, target: str) -> None:
    """os.link, creating the destination's missing folders (tried only after a link failed for want of them)."""
    try:
        os.link(source, target)
    except FileNotFoundError:
        folder = posixpath.dirname(target)
        if os.path.isdir(folder):
            raise  # the source is gone
        os.makedirs(folder, exist_ok=True)
        os.link(source, target)


def _copy_without_replacing(source: str, target: str) -> None:
    """A copy with its times and mode, made only if the destination does not exist yet."""
    with open(source, "rb") as reader, open(target, "xb") as writer:
        shutil.copyfileobj(reader, writer)
    shutil.copystat(source, target)
