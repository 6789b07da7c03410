"""dbutils.fs of a workspace: listing and moving files of its Unity Catalog volumes.

Volume paths are real paths under /Volumes. As on a cluster, dbutils.fs takes
them as "/Volumes/..." or "dbfs:/Volumes/..."; runs of slashes inside a path
count as one, as in Hadoop paths. Other forms are refused as a cluster refuses
or misreads them: a leading "//" makes "Volumes" a URI authority (a host
name), a path without a leading slash is relative, and "/dbfs/..." (or
"dbfs:/dbfs/...") names the DBFS root, not the volumes. Only the catalogs of
the workspace can be reached, and a path below a catalog lies in a volume of
one of its schemas, which must exist (a move creates folders only inside a
volume). Errors are only what the cluster's Python gets: Py4J errors with the
Java class and message of the platform (java.io.FileNotFoundException,
org.apache.hadoop.fs.FileAlreadyExistsException, ...), never a Python OSError.

Whether `mv` onto an existing destination refuses or replaces it is not
documented for volumes; the workspace's dbutils setting `mv_onto_existing`
chooses ("refuse", the default, or "replace", the worst case: the destination
is replaced silently).

The run lists and moves every file it picks up, so both work on path texts
with one system call per step (stat, link, unlink) and cache nothing: another
process may change the volumes at any time.
"""

from __future__ import annotations

import errno
import os
import posixpath
import re
import shutil
import stat
from pathlib import Path
from typing import Callable, Iterable, NamedTuple

from ..switches.costs import charge
from .javaerrors import GATEWAY_FRAMES, JavaException, Py4JJavaError, gateway_method, new_object_id

VOLUMES_ROOT = Path("/Volumes")
DBFS_SCHEME = "dbfs:"
VOLUME_FORMS = "/Volumes/<catalog>/<schema>/<volume>/... or dbfs:/Volumes/<catalog>/<schema>/<volume>/..."
_URI_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*:")

FILE_NOT_FOUND = "java.io.FileNotFoundException"
NAME_TAKEN = "org.apache.hadoop.fs.FileAlreadyExistsException"
IO_ERROR = "java.io.IOException"
ILLEGAL_ARGUMENT = "java.lang.IllegalArgumentException"

# What `mv` does with a destination that exists.
MV_REFUSE = "refuse"
MV_REPLACE = "replace"
MV_ONTO_EXISTING = (MV_REFUSE, MV_REPLACE)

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


def _frames(method: str) -> tuple[str, ...]:
    """The Java frames of a failed dbutils.fs call."""
    return (
        f"com.databricks.backend.daemon.dbutils.FSUtils$.$anonfun${method}$1(DBUtilsCore.scala)",
        "com.databricks.backend.daemon.dbutils.FSUtils$.withFsSafetyCheck(DBUtilsCore.scala)",
        f"com.databricks.backend.daemon.dbutils.FSUtils$.{method}(DBUtilsCore.scala)",
        f"com.databricks.backend.daemon.dbutils.FSUtils.{method}(DBUtilsCore.scala)",
        *GATEWAY_FRAMES,
    )


def _java(java_class: str, message: str, method: str) -> JavaException:
    return JavaException(java_class, message, _frames(method))


def fs_error(java_class: str, message: str, method: str) -> Py4JJavaError:
    """The Py4J error of a failed dbutils.fs call, as a cluster's Python gets it."""
    return Py4JJavaError(_java(java_class, message, method))


class WorkspacePathError(Py4JJavaError):
    """A path that is not a volume path of the workspace (another form, another catalog, no such volume):
    java.lang.IllegalArgumentException."""

    def __init__(self, message: str, method: str = "ls"):
        super().__init__(_java(ILLEGAL_ARGUMENT, message, method))


class FileSystemService:
    """dbutils.fs for the catalogs of one workspace."""

    def __init__(
        self,
        catalogs: Iterable[str],
        volumes_root: Path = VOLUMES_ROOT,
        before_move: Callable[[str, str], None] = lambda src, dst: None,
        mv_onto_existing: Callable[[], str] = lambda: MV_REFUSE,
    ):
        self._catalogs = tuple(catalogs)
        self._catalog_set = frozenset(self._catalogs)
        self._root = Path(volumes_root)
        self._root_text = str(self._root)
        self._root_name = self._root.name
        self._before_move = before_move
        self._mv_onto_existing = mv_onto_existing
        self._object_id = new_object_id()

    def __repr__(self) -> str:
        return f"FileSystemService(catalogs={list(self._catalogs)})"

    @gateway_method
    def ls(self, path: str) -> list[FileInfo]:
        """Entries of a folder sorted by name (a file lists as itself)."""
        charge("ls")
        local = self._real_path(path)
        try:
            return self._listing(local)
        except OSError as err:
            raise self._io_error(err, "ls") from None

    def _listing(self, local: str) -> list[FileInfo]:
        info = _stat_or_none(local)
        if info is None:
            raise self._not_found(local, "ls")
        if not stat.S_ISDIR(info.st_mode):
            return [self._info(local, posixpath.basename(local), info)]
        with os.scandir(local) as listing:
            names = sorted(entry.name for entry in listing)
        prefix = local + "/"
        entries = [(name, _entry_status(prefix + name)) for name in names]
        return [self._info(prefix + name, name, info) for name, info in entries if info is not None]

    @gateway_method
    def mv(self, from_path: str, to_path: str, recurse: bool = False) -> bool:
        """Moves a file, or a folder with recurse=True. An existing destination is refused, or with the
        setting "replace" replaced silently."""
        source, target = self._real_path(from_path, "mv"), self._real_path(to_path, "mv")
        info = _stat_or_none(source)
        if info is None:
            raise self._not_found(source, "mv")
        is_folder = stat.S_ISDIR(info.st_mode)
        charge("mv")
        if is_folder and not recurse:
            raise fs_error(
                IO_ERROR,
                f"Cannot move {self._shown(source, target)}: the source is a folder; pass recurse=True to move it.",
                "mv",
            )
        self._require_volume(target, "mv")
        try:
            self._move(from_path, to_path, source, target, is_folder)
        except OSError as err:
            raise self._io_error(err, "mv") from None
        return True

    def _move(self, from_path: str, to_path: str, source: str, target: str, is_folder: bool) -> None:
        replace = self._mv_onto_existing() == MV_REPLACE
        if not replace and _exists_or_links(target):
            raise self._exists_error(target)
        try:
            self._before_move(str(from_path), str(to_path))
        except OSError as err:  # an injected fault, reported as the cluster's I/O errors are
            raise fs_error(IO_ERROR, str(err), "mv") from None
        if replace:
            _replace(source, target, is_folder)
        elif is_folder:
            _make_folders(posixpath.dirname(target))
            shutil.move(source, target)  # checked above that the destination does not exist
        else:
            self._move_file(source, target)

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

    def _real_path(self, path: str, method: str = "ls") -> str:
        text = str(path)
        normal = _absolute_dbfs_path(text, method)
        parts = normal.split("/", 3)  # "", root name, catalog, rest
        if len(parts) < 3 or parts[1] != self._root_name or parts[2] not in self._catalog_set:
            hint = (
                " (/dbfs/... names the DBFS root on a cluster, not the volumes)" if normal.startswith("/dbfs/") else ""
            )
            raise WorkspacePathError(
                f"The path {text!r} is outside this workspace{hint}: only {', '.join(self._catalog_roots())} "
                "can be used.",
                method,
            )
        return self._root_text + normal[len(self._root_name) + 1 :]

    def _require_volume(self, local: str, method: str) -> None:
        """A path below a catalog lies in a schema's volume: both folders must exist."""
        parts = local[len(self._root_text) + 1 :].split("/")  # catalog, schema, volume, ...
        if len(parts) < 4:
            raise WorkspacePathError(
                f"The path {self._uri(local)} is not inside a volume: write {VOLUME_FORMS}.", method
            )
        volume = "/".join([self._root_text, *parts[:3]])
        if not os.path.isdir(volume):
            raise fs_error(
                FILE_NOT_FOUND,
                f"The volume {'.'.join(parts[:3])} ({self._uri(volume)}) does not exist: create its schema and "
                "volume first.",
                method,
            )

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
            raise self._exists_error(target) from None
        except OSError as err:
            if err.errno == errno.ENOENT and not os.path.lexists(source):
                raise self._not_found(source, "mv") from None  # moved away meanwhile
            if err.errno not in _NO_LINK_ERRNOS:
                raise
            try:
                _copy_without_replacing(source, target)
            except FileExistsError:
                raise self._exists_error(target) from None
        os.unlink(source)

    def _exists_error(self, target: str) -> Py4JJavaError:
        """Hadoop's refusal of a rename onto an existing path; the source stays."""
        return fs_error(NAME_TAKEN, f"rename destination {self._uri(target)} already exists.", "mv")

    def _not_found(self, local: str, method: str) -> Py4JJavaError:
        return fs_error(FILE_NOT_FOUND, f"File {self._uri(local)} does not exist.", method)

    def _io_error(self, err: OSError, method: str) -> Py4JJavaError:
        """A failure of the storage under a call, as the cluster reports one (never a Python OSError)."""
        where = (
            self._uri(err.filename)
            if isinstance(err.filename, str) and err.filename.startswith(self._root_text)
            else ""
        )
        return fs_error(IO_ERROR, f"{err.strerror or err}{': ' + where if where else ''}", method)


def _absolute_dbfs_path(text: str, method: str) -> str:
    """The absolute path a dbutils.fs path names ("/Volumes/..." or "dbfs:/..."), runs of slashes and dots resolved.

    A leading "//" starts a URI authority and a path without a leading slash
    is relative: dbutils.fs does not read either as a volume path.
    """
    rest = text
    if text.startswith(DBFS_SCHEME):
        rest = text[len(DBFS_SCHEME) :]
        if rest.startswith("//"):
            authority, _, after = rest[2:].partition("/")
            if authority:
                raise _authority_error(text, authority, method)
            rest = "/" + after
    elif text.startswith("//"):
        raise _authority_error(text, text[2:].partition("/")[0], method)
    elif _URI_SCHEME.match(text):
        raise WorkspacePathError(
            f"The path {text!r} is outside this workspace: it names another file system; write {VOLUME_FORMS}.", method
        )
    if not rest.startswith("/"):
        raise WorkspacePathError(
            f"The path {text!r} is relative: dbutils.fs takes volume paths as {VOLUME_FORMS}.", method
        )
    return posixpath.normpath(rest)


def _authority_error(text: str, authority: str, method: str) -> WorkspacePathError:
    return WorkspacePathError(
        f"The path {text!r} is not a volume path: its leading '//' makes {authority!r} a URI authority (a host "
        f"name); write {VOLUME_FORMS}.",
        method,
    )


def _stat_or_none(path: str) -> os.stat_result | None:
    """The path's status (following links), or None when nothing is there."""
    try:
        return os.stat(path)
    except OSError as err:
        if err.errno in _MISSING_ERRNOS:
            return None
        raise


def _entry_status(path: str) -> os.stat_result | None:
    """A listed entry's status: its target's; a link whose target is missing lists as itself
    (a file, as `ls` shows it), and an entry removed since the folder was read is left out."""
    try:
        return os.stat(path)
    except OSError as err:
        if err.errno not in _MISSING_ERRNOS:
            raise
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None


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
        # Decided by the source, not by the folder: a concurrent move may make
        # the same folder between the failed link and this check.
        if not os.path.lexists(source):
            raise  # the source is gone
        os.makedirs(posixpath.dirname(target), exist_ok=True)
        os.link(source, target)


def _replace(source: str, target: str, is_folder: bool) -> None:
    """The move of the setting "replace": whatever is at the destination goes, without a word."""
    _make_folders(posixpath.dirname(target))
    if os.path.isdir(target) and not os.path.islink(target):
        shutil.rmtree(target)
    if is_folder and os.path.lexists(target):
        os.unlink(target)
    os.rename(source, target)


def _copy_without_replacing(source: str, target: str) -> None:
    """A copy with its times and mode, made only if the destination does not exist yet."""
    with open(source, "rb") as reader, open(target, "xb") as writer:
        shutil.copyfileobj(reader, writer)
    shutil.copystat(source, target)
