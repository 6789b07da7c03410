#!/usr/bin/env bash
# Sets up everything (scripts/setup.sh, with Azurite for the CSV checker's
# tests), runs the style checks (scripts/lint.sh)
# and then all tests.
# Extra arguments go to pytest, e.g.  scripts/test.sh tests/run/test_run.py -k batch
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh --with-blob-storage
scripts/lint.sh
. scripts/env.sh
exec python -m pytest -q -p no:cacheprovider "${@:-tests}"
