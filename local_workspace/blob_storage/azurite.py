"""Azurite's blob service (scripts/azurite.sh), one storage account per location folder."""

from __future__ import annotations

import base64
import shutil
import subprocess
from pathlib import Path
from typing import Dict, Optional, Union

from .accounts import StorageAccount

AZURITE_SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "azurite.sh"


def missing_tools() -> Optional[str]:
    """Why Azurite cannot run here (Node.js or npm missing), or None."""
    missing = [tool for tool in ("node", "npm") if shutil.which(tool) is None]
    return f"{' and '.join(missing)} not installed (Azurite needs Node.js and npm)" if missing else None


def _run_script(*arguments: str) -> str:
    result = subprocess.run(
        ["bash", str(AZURITE_SCRIPT), *arguments],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        raise RuntimeError(
            f"{AZURITE_SCRIPT.name} {' '.join(arguments)} failed (exit {result.returncode}):\n"
            f"{result.stderr.strip()}"
        )
    return result.stdout


def install_azurite() -> None:
    """Installs Azurite into .tools/azurite unless the pinned version is there already."""
    _run_script("install")


def _settings(path: Path) -> Dict[str, str]:
    if not path.exists():
        return {}
    pairs = (line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)
    return {key: value for key, value in pairs}


class AzuriteBlobService:
    """Azurite's blob service for the storage account kept in `location` (see scripts/azurite.sh)."""

    def __init__(self, location: Union[str, Path]):
        self.location = Path(location).absolute()

    def start(self) -> StorageAccount:
        _run_script("start", str(self.location))
        return self.account()

    def stop(self) -> None:
        _run_script("stop", str(self.location))

    def account(self) -> StorageAccount:
        account = _settings(self.location / "account.env")
        service = _settings(self.location / "service.env")
        if not service.get("AZURITE_BLOB_ENDPOINT"):
            raise RuntimeError(f"Azurite is not running in {self.location}")
        return StorageAccount(
            account["AZURITE_ACCOUNT_NAME"],
            base64.b64decode(account["AZURITE_ACCOUNT_KEY"]),
            service["AZURITE_BLOB_ENDPOINT"],
        )

    def __enter__(self) -> StorageAccount:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()
