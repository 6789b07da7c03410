"""Owner-only files of a workspace (secrets, signing key, principals)."""

from __future__ import annotations

import json
import os
import stat
from pathlib import Path
from typing import Any


class PrivateFileError(PermissionError):
    """A private file that others could read, or that another user owns."""


def write_private_file(path: Path, data: bytes) -> None:
    """Writes `data` atomically into a file of mode 0600."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        os.fchmod(fd, 0o600)
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(temporary, path)


def write_private_json(path: Path, data: Any) -> None:
    write_private_file(path, (json.dumps(data, indent=2, sort_keys=True) + "\n").encode("utf-8"))


def check_private(path: Path) -> None:
    """Refuses a file that group or others may access, or that the current user does not own."""
    info = path.stat()
    if info.st_uid != os.getuid():
        raise PrivateFileError(f"{path} is owned by user id {info.st_uid}, not by the current user ({os.getuid()})")
    if info.st_mode & (stat.S_IRWXG | stat.S_IRWXO):
        raise PrivateFileError(
            f"{path} may be read by other users (mode {stat.S_IMODE(info.st_mode):04o}); it must be 0600: "
            f"run chmod 600 {path}"
        )


def read_private_json(path: Path) -> Any:
    check_private(path)
    return json.loads(path.read_text(encoding="utf-8"))
