#!/usr/bin/env bash
# Sets up everything (scripts/setup.sh, with Azurite for the CSV checker's
# tests), builds or reuses the local T-SQL engine and starts it
# (scripts/tsql-engine.sh: the first time on a machine 7-25 minutes; it stays
# running, scripts/tsql-engine.sh stop stops it), runs the style checks
# (scripts/lint.sh) and then all tests, those of the metadata database on
# SQLite and on the engine.
# Extra arguments go to pytest, e.g.  scripts/test.sh tests/run/test_run.py -k batch
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh --with-blob-storage
scripts/tsql-engine.sh start
scripts/lint.sh
. scripts/env.sh
exec python -m pytest -q -p no:cacheprovider "${@:-tests}"
