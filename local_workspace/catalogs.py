"""Which workspace owns a catalog under /Volumes, and taking over the catalog of a workspace that is gone."""

from __future__ import annotations

import shutil
from pathlib import Path

from .active import WorkspaceError
from .services.fs import VOLUMES_ROOT
from .setup.config import ConfigError, load_config
from .setup.layout import WORKSPACE_FILE
from .switches.profiles import remove_dbfs_volumes_link

# Written into a catalog folder when a workspace creates it: the folder of
# that workspace. It tells the catalog's owner, and whether the catalog is
# stale (its workspace folder is gone), without guessing from names.
OWNER_FILE = ".local_workspace_owner"


def claim_catalog(catalog: str, workspace_folder: Path) -> Path:
    """Makes the catalog's folder, recording the workspace that owns it; returns the folder."""
    catalog_folder = VOLUMES_ROOT / catalog
    catalog_folder.mkdir(parents=True)
    (catalog_folder / OWNER_FILE).write_text(str(workspace_folder) + "\n", encoding="utf-8")
    return catalog_folder


def catalog_owner(catalog: str) -> Path | None:
    """The workspace folder that created the catalog, or None when the catalog
    is missing or was not made by a workspace that recorded itself."""
    try:
        return Path((VOLUMES_ROOT / catalog / OWNER_FILE).read_text(encoding="utf-8").strip())
    except (FileNotFoundError, NotADirectoryError):
        return None


def catalog_is_stale(catalog: str) -> bool:
    """True when the catalog's recorded workspace folder no longer holds a workspace of that catalog."""
    owner = catalog_owner(catalog)
    if owner is None:
        return False
    if not (owner / WORKSPACE_FILE).exists():
        return True
    try:
        return load_config(owner / WORKSPACE_FILE).catalog != catalog
    except ConfigError:
        return False  # something is there that may still count on the catalog


def take_over_stale_catalog(catalog: str) -> Path:
    """Removes a stale catalog (see catalog_is_stale) so that a new workspace can
    use its name; returns the gone workspace folder it belonged to. Any other
    catalog is left alone: WorkspaceError."""
    if not catalog_is_stale(catalog):
        raise WorkspaceError(f"catalog {catalog!r} is not stale: it is missing or belongs to a workspace")
    owner = catalog_owner(catalog)
    assert owner is not None  # a stale catalog names its gone workspace
    remove_catalog(catalog)
    return owner


def whose(catalog: str) -> str:
    """Whose the catalog is, in words, for an error that refuses to touch it."""
    owner = catalog_owner(catalog)
    if owner is None:
        return "was not made by a local workspace that recorded itself (it may belong to another one)"
    if catalog_is_stale(catalog):
        return f"belonged to the workspace in {owner}, which is gone"
    return f"belongs to the workspace in {owner}"


def remove_catalog(catalog: str) -> None:
    """Removes the catalog's folder and a /dbfs/Volumes link left to it."""
    catalog_folder = VOLUMES_ROOT / catalog
    remove_dbfs_volumes_link(catalog_folder)
    shutil.rmtree(catalog_folder, ignore_errors=True)
