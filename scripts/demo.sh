#!/usr/bin/env bash
# Sets up everything (scripts/setup.sh), creates the demo workspace (volume
# folders under /Volumes, secrets, token issuer, metadata database seeded from
# local_workspace/demo/workspace.json, landed demo files), runs the intake of
# every demo template, and says what happened to each file against what was
# expected, and where the metadata database is.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

usage() {
  cat <<'USAGE'
Usage: scripts/demo.sh [--template ID|all] [--progress brief|full] [--folder DIR] [--catalog NAME]
                      [--database sqlite|tsql-engine]

Runs the intake of the demo templates on a local workspace and prints, for
each demo file, a ✓ or ✗ against where it was expected to go, with the reason
(the failed check and its value), then the metadata database's path and a
query to look at it.

  --template ID|all        one demo template (1 CSV, 2 images, 3 videos,
                           4 hourly folders, 5 IoT) or all (default)
  --progress brief|full    the runs' progress: a line per file and batch
                           (brief, default) or every detail (full)
  --folder DIR             the demo workspace (default .workspaces/demo)
  --catalog NAME           the catalog of a new demo workspace
  --database sqlite|tsql-engine
                           the metadata database: SQLite (embedded, default) or
                           the local T-SQL engine (scripts/tsql-engine.sh: built
                           from source once per machine, 7-25 minutes, then
                           started; its demo workspace is .workspaces/demo-tsql-engine)

The first run on a fresh machine sets up first (Debian packages, the
package's FFmpeg built from Debian's source, the compile): about 20 minutes.
Later runs start in seconds.
USAGE
}

database=sqlite
previous=""
for argument in "$@"; do
  case "$argument" in
  -h | --help)
    usage
    exit 0
    ;;
  --database=*) database="${argument#--database=}" ;;
  esac
  [ "$previous" = --database ] && database="$argument"
  previous="$argument"
done

if [ ! -f build/dev/build.ninja ] || [ ! -x .venv/bin/python ]; then
  echo "demo: first run on this machine: setting up takes about 20 minutes (Debian packages, the package's FFmpeg, the compile); later runs start in seconds"
fi
scripts/setup.sh
if [ "$database" = tsql-engine ]; then
  scripts/tsql-engine.sh start
fi
. scripts/env.sh
exec python -m local_workspace demo "$@"
