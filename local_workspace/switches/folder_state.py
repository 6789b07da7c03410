"""The state every Workspace object of one folder shares in this process: the switches tests turn (faults,
database and dbutils settings, latencies) and what is counted under them (cost bookings, open sessions).

A test may open a workspace again, or a run may bind it from LOCAL_WORKSPACE, and
still meet the faults and settings in force; this registry is the one place
that holds them, by the workspace's resolved folder.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from ..database.logins import SessionCount
from ..setup.config import DatabaseSettings, DbutilsSettings, WorkspaceConfig
from .costs import CostModel, Latencies
from .faults import Faults


@dataclass
class FolderState:
    faults: Faults
    database_settings: DatabaseSettings  # the config's, or those of an enclosing database_settings block
    dbutils_settings: DbutilsSettings  # the config's, or those of an enclosing dbutils_settings block
    costs: CostModel  # the latencies in force and their bookings
    sessions: dict[Path, SessionCount] = field(default_factory=dict)  # by metadata database file

    def sessions_of(self, database: Path) -> SessionCount:
        return self.sessions.setdefault(database, SessionCount())


_STATES: dict[Path, FolderState] = {}


def folder_state(folder: Path, config: WorkspaceConfig) -> FolderState:
    """The state of a (resolved) workspace folder, made from its config on first use."""
    state = _STATES.get(folder)
    if state is None:
        made = FolderState(
            Faults(),
            config.database_settings,
            config.dbutils_settings,
            CostModel(Latencies.from_config(config.raw)),
        )
        state = _STATES.setdefault(folder, made)
    return state
