#!/usr/bin/env bash
# Sets up everything (scripts/setup.sh), creates the demo workspace (volume
# folders under /Volumes, secrets, token issuer, metadata database seeded from
# local_workspace/demo/workspace.json, landed demo files) and runs the intake
# of every demo template, then prints a summary from the metadata database.
# Extra arguments go to the demo command, e.g.  scripts/demo.sh --template 3
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh
. scripts/env.sh
exec python -m local_workspace demo "$@"
