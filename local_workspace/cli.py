"""python -m local_workspace: create a workspace, run templates, run the demo, or serve local blob storage."""

from __future__ import annotations

import argparse
import hashlib
import sys
from datetime import timedelta
from pathlib import Path

from .blob_storage import CONNECTOR_OF_ENDPOINT, AzuriteBlobService, BlobStorageError
from .setup.config import DATABASE_ENGINES, SQLITE, TSQL_ENGINE, ConfigError, load_config
from .demo import land_demo_files, open_or_create_demo
from .demo.outcome import database_lines, file_outcomes
from .setup.onboard import read_template_file, render_job_yaml, render_template_sql, shown
from .runner import RunOutcome, run_template
from .active import WorkspaceError
from .catalogs import catalog_is_stale, take_over_stale_catalog
from .setup.layout import WORKSPACE_FILE
from .workspace import Workspace, create_workspace, open_workspace

DEFAULT_DEMO_FOLDER = Path(__file__).resolve().parents[1] / ".workspaces" / "demo"


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        return args.action(args)
    except (ConfigError, WorkspaceError, BlobStorageError, KeyError, RuntimeError) as err:
        message = err.args[0] if isinstance(err, KeyError) and err.args else err
        print(f"error: {shown(str(message))}", file=sys.stderr)  # a file's text never reaches the terminal raw
        return 2


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m local_workspace", description=__doc__)
    commands = parser.add_subparsers(required=True, metavar="COMMAND")

    demo = commands.add_parser("demo", help="create the demo workspace if missing, land demo files, run templates")
    demo.add_argument(
        "--folder", type=Path, help=f"default {DEFAULT_DEMO_FOLDER} ({DEFAULT_DEMO_FOLDER}-{TSQL_ENGINE} on the engine)"
    )
    demo.add_argument(
        "--database",
        choices=DATABASE_ENGINES,
        default=SQLITE,
        help="the metadata database of a new demo workspace: sqlite (embedded, default) or tsql-engine "
        "(the local T-SQL engine; start it with scripts/tsql-engine.sh start)",
    )
    demo.add_argument("--template", default="all", help="FNT id of one demo template, or all (default)")
    demo.add_argument("--catalog", help="catalog of a new demo workspace (default: one of the demo folder's own)")
    demo.add_argument(
        "--progress",
        choices=("brief", "full"),
        default="brief",
        help="the runs' progress lines: brief (a line per file and batch, default) or full (every detail)",
    )
    demo.set_defaults(action=_demo)

    create = commands.add_parser("create", help="create a workspace from a config file")
    create.add_argument("--folder", type=Path, required=True)
    create.add_argument("--config", type=Path, required=True)
    create.add_argument("--catalog", help="overrides the config's catalog")
    create.add_argument("--land", action="store_true", help="also land the files listed in the config")
    create.set_defaults(action=_create)

    run = commands.add_parser("run", help="run the intake of one template of a workspace")
    run.add_argument("--folder", type=Path, required=True)
    run.add_argument("--template", required=True, help="FNT id")
    run.set_defaults(action=_run)

    template = commands.add_parser(
        "template", help="onboard a template: render its T-SQL for the metadata database (see docs/deploy.md)"
    )
    template.add_argument(
        "how",
        choices=("render", "job", "check"),
        help="render: print the T-SQL script; job: print the bundle's job resources (YAML); check: only check",
    )
    template.add_argument("file", type=Path, help="template file (a workspace config with layers and templates)")
    template.add_argument("--catalog", help="the catalog that replaces {catalog} in layer paths (default: the file's)")
    template.set_defaults(action=_template)

    remove = commands.add_parser("remove", help="remove a workspace: its folder and its /Volumes catalog")
    remove.add_argument("--folder", type=Path, required=True)
    remove.set_defaults(action=_remove)

    _add_blob_commands(commands)
    return parser


def _add_blob_commands(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    blob = commands.add_parser("blob", help="local blob storage (Azurite) and SAS URLs")
    blob_commands = blob.add_subparsers(required=True, metavar="BLOB_COMMAND")
    start = blob_commands.add_parser("start", help="start Azurite's blob service for the account kept in LOCATION")
    start.add_argument("location")
    start.set_defaults(action=_blob_start)
    stop = blob_commands.add_parser("stop", help="stop it")
    stop.add_argument("location")
    stop.set_defaults(action=_blob_stop)
    sas = blob_commands.add_parser("sas-url", help="print a container SAS URL of a blob or folder path")
    sas.add_argument("location")
    sas.add_argument("container")
    sas.add_argument("path", nargs="?", default="")
    sas.add_argument("--hours", type=float, default=1.0, help="lifetime of the signature (default 1)")
    sas.add_argument(
        "--endpoint",
        choices=sorted(CONNECTOR_OF_ENDPOINT),
        default="blob",
        help="the account endpoint the URL names (default blob)",
    )
    sas.add_argument("--emulator", action="store_true", help="Azurite's own path-style address instead")
    sas.set_defaults(action=_blob_sas_url)


def _blob_start(args: argparse.Namespace) -> int:
    service = AzuriteBlobService(args.location)
    service.start()
    account = service.account()
    print(f"blob service of account {account.name} at {account.endpoint}")
    for key, value in account.connector_settings().items():
        print(f"Spark's connectors reach it with spark.conf.set({key!r}, {value!r})")
    return 0


def _blob_stop(args: argparse.Namespace) -> int:
    AzuriteBlobService(args.location).stop()
    return 0


def _blob_sas_url(args: argparse.Namespace) -> int:
    account = AzuriteBlobService(args.location).account()
    account.create_container(args.container)
    expiry = timedelta(hours=args.hours)
    if args.emulator:
        print(account.sas_url(args.container, args.path, expiry=expiry))
    else:
        print(account.cloud_sas_url(args.container, args.path, args.endpoint, expiry=expiry))
    return 0


def _demo(args: argparse.Namespace) -> int:
    default_folder = DEFAULT_DEMO_FOLDER.with_name(f"demo-{TSQL_ENGINE}") if args.database == TSQL_ENGINE else None
    workspace, how = _demo_workspace(args.folder or default_folder or DEFAULT_DEMO_FOLDER, args.catalog, args.database)
    print(how)
    fnt_ids = _chosen_templates(workspace, args.template)
    landed = land_demo_files(workspace, fnt_ids)
    print(f"workspace {workspace.folder} (catalog {workspace.catalog}): landed {len(landed)} demo file(s)")
    if args.progress == "full":
        for demo_file in landed:
            print(f"  template {demo_file.fnt_id}: {demo_file.name} -> expected {demo_file.expected} ({demo_file.why})")
    status = _run_templates(workspace, fnt_ids, args.progress)
    outcomes = file_outcomes(workspace.metadata, landed)
    print("=== what happened to each file")
    for outcome in outcomes:
        print(outcome.line())
    met = sum(outcome.as_expected for outcome in outcomes)
    print(f"{met} of {len(outcomes)} file(s) went where expected")
    print("\n".join(database_lines(workspace.metadata)))
    # A demo file that went elsewhere is a failed demo, whatever the runs returned.
    return status or (1 if met < len(outcomes) else 0)


def demo_catalog(folder: Path) -> str:
    """The catalog of a new demo workspace in `folder`: one of its own, named after
    the folder's path, so that the demos of several clones on one machine (each
    in its own checkout's .workspaces/demo) never share a catalog."""
    digest = hashlib.sha256(str(folder.resolve()).encode()).hexdigest()[:8]
    return f"lw_demo_{digest}"


def _demo_workspace(folder: Path, catalog: str | None, database: str = SQLITE) -> tuple[Workspace, str]:
    """The demo workspace in `folder` and a line saying how it was come by. An
    existing one is reused; a new one gets its own catalog, or takes over a
    stale one (whose workspace folder is gone). A catalog in use by another
    workspace, or not made by one, is never touched."""
    if (folder / WORKSPACE_FILE).exists():
        workspace = open_workspace(folder)
        if workspace.config.database_engine != database:
            raise WorkspaceError(
                f"the demo workspace {workspace.folder} keeps its metadata database in "
                f"{workspace.config.database_engine}, not {database}: choose another --folder or remove it"
            )
        return workspace, f"demo workspace {workspace.folder}: reused, with its catalog {workspace.catalog}"
    catalog = catalog or demo_catalog(folder)
    how = f"new, with the catalog {catalog} of its own"
    if catalog_is_stale(catalog):
        gone = take_over_stale_catalog(catalog)
        how = f"new, taking over the stale catalog {catalog} (its workspace folder {gone} is gone)"
    workspace = open_or_create_demo(folder, catalog, database)
    return workspace, f"demo workspace {workspace.folder}: {how}"


def _create(args: argparse.Namespace) -> int:
    workspace = create_workspace(args.folder, catalog=args.catalog, config=args.config)
    print(f"created workspace {workspace.folder} with catalog {workspace.catalog} (/Volumes/{workspace.catalog})")
    if args.land:
        for path in workspace.land_configured_files():
            print(f"  landed {path}")
    print(f"use it: LOCAL_WORKSPACE={workspace.folder} python your_notebook.py")
    return 0


def _run(args: argparse.Namespace) -> int:
    workspace = open_workspace(args.folder)
    return _run_templates(workspace, [workspace.template(args.template).fnt_id])


def _template(args: argparse.Namespace) -> int:
    config = read_template_file(args.file, catalog=args.catalog)
    if args.how == "check":
        names = ", ".join(f"{t.fnt_id} ({t.source_system} / {t.file_template})" for t in config.templates)
        print(shown(f"{args.file}: layers and template(s) {names or '(none)'} are fine"))
        return 0
    if args.how == "job":
        sys.stdout.write(render_job_yaml(config, args.file.name))
    else:
        sys.stdout.write(render_template_sql(config))
    return 0


def _remove(args: argparse.Namespace) -> int:
    workspace = open_workspace(args.folder)
    workspace.destroy()
    print(f"removed {workspace.folder} and /Volumes/{workspace.catalog}")
    return 0


def _chosen_templates(workspace: Workspace, choice: str) -> list[int]:
    if choice == "all":
        return [template.fnt_id for template in workspace.config.templates]
    return [workspace.template(choice).fnt_id]


def _run_templates(workspace: Workspace, fnt_ids: list[int], progress: str | None = None) -> int:
    outcomes: list[RunOutcome] = []
    for fnt_id in fnt_ids:
        template = workspace.template(fnt_id)
        print(f"=== intake run of template {fnt_id} ({template.source_system} / {template.file_template})", flush=True)
        outcomes.append(run_template(workspace, fnt_id, progress))
    print("=== summary")
    for outcome in outcomes:
        print("\n".join(outcome.lines()))
    return 1 if any(outcome.error for outcome in outcomes) else 0
