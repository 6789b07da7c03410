"""Stand-ins for dbutils: listings (scripted, or of real folders as Databricks names them), moves and
secrets, and the error dbutils.fs gives for a path that is not there."""

import os

from .jdbc import FakePy4JJavaError


def missing_file_error(path, call="o42.ls"):
    """dbutils.fs's error for a path that is not there."""
    return FakePy4JJavaError("java.io.FileNotFoundException", f"File {path} does not exist.", call)


class FakeEntry:
    """An entry of dbutils.fs.ls."""

    def __init__(self, path, name=None, is_dir=False, size=0):
        self.path = path
        self.name = name if name is not None else path.rstrip("/").rsplit("/", 1)[-1] + ("/" if is_dir else "")
        self.size = size
        self._is_dir = is_dir

    def isDir(self):
        return self._is_dir

    def __repr__(self):
        return f"FileInfo(path={self.path!r}, name={self.name!r}, size={self.size})"


class FakeFs:
    def __init__(self, listings=None):
        self.listings = listings or {}
        self.moves = []

    def ls(self, path):
        if path not in self.listings:
            raise missing_file_error(path)
        return list(self.listings[path])

    def mv(self, src, dst, recurse=False):
        self.moves.append((src, dst, recurse))
        return True


class FakeSecrets:
    def __init__(self, values):
        self.values = values
        self.reads = []

    def get(self, scope, key):
        self.reads.append((scope, key))
        return self.values[(scope, key)]


class FakeDbutils:
    def __init__(self, listings=None, secrets=None):
        self.fs = FakeFs(listings)
        self.secrets = FakeSecrets(secrets or {})


class VolumeFs:
    """dbutils.fs.ls over real folders, naming entries as Databricks does
    ("dbfs:/Volumes/...", folders ending in "/"). `refused` folders fail to
    list as a folder without access does."""

    def __init__(self, refused=()):
        self.refused = set(refused)

    def ls(self, path):
        local = path[len("dbfs:") :] if path.startswith("dbfs:") else path
        if local.rstrip("/") in self.refused:
            raise FakePy4JJavaError("java.nio.file.AccessDeniedException", f"Permission denied: {path}")
        if not os.path.isdir(local):
            raise missing_file_error(path)
        entries = []
        for name in sorted(os.listdir(local)):
            full = os.path.join(local.rstrip("/"), name)
            is_dir = os.path.isdir(full)
            entries.append(FakeEntry("dbfs:" + full + ("/" if is_dir else ""), is_dir=is_dir))
        return entries


class VolumeDbutils:
    def __init__(self, refused=()):
        self.fs = VolumeFs(refused)


def touch(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").close()
