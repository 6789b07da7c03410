"""Where things live: a workspace folder's config file, and where a template's files live in the volumes (the
folders the intake run resolves)."""

from __future__ import annotations

from datetime import datetime, timedelta
from pathlib import Path

from .config import LAYER_PATH_KEYS, TemplateConfig, WorkspaceConfig
from ..services.fs import VOLUMES_ROOT

# The config of a workspace, in its folder: a folder that holds it is a workspace.
WORKSPACE_FILE = "workspace.json"

LAYER_KEYS = dict(zip(LAYER_PATH_KEYS, ("Landing", "Success", "Error", "Suspense")))
SOURCE_SYSTEM_PLACEHOLDER = "{sourcesystem}"


def stored_layer_paths(config: WorkspaceConfig) -> dict[str, str]:
    """The layer rows merged in order: a later row's folder replaces an earlier one; NULLs keep it."""
    merged: dict[str, str] = {}
    for layer in config.layers:
        for column, key in LAYER_KEYS.items():
            path = layer.paths.get(column)
            if path is not None:
                merged[key] = path
    return merged


def layer_folders(config: WorkspaceConfig, template: TemplateConfig) -> dict[str, Path]:
    """The template's Landing, Success, Error and Suspense folders (those configured)."""
    folders = {}
    for key, stored in stored_layer_paths(config).items():
        path = VOLUMES_ROOT / stored.replace(SOURCE_SYSTEM_PLACEHOLDER, template.source_system)
        if key != "Landing":
            path = path / template.file_template
        elif template.iot:
            path = path / template.iot.folder_name / template.iot.partition_name
        folders[key] = path
    return folders


def landing_folder(config: WorkspaceConfig, template: TemplateConfig, hours_ago: int = 0) -> Path:
    """Where a file lands now: hierarchy templates add the hour folder YYYY/MM/DD/HH."""
    folders = layer_folders(config, template)
    if "Landing" not in folders:
        raise KeyError("the workspace config has no layer with a Landing_Path")
    if not template.hierarchy:
        return folders["Landing"]
    hour = datetime.now() - timedelta(hours=hours_ago)
    return folders["Landing"] / f"{hour.year:04d}" / f"{hour.month:02d}" / f"{hour.day:02d}" / f"{hour.hour:02d}"
