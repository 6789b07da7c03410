# shellcheck shell=bash
# Source this file to work with the in-tree build:  . scripts/env.sh
# It puts the compiled package (build/dev/src) ahead of everything else.
_MP_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYTHONPATH="$_MP_ROOT/build/dev/src${PYTHONPATH:+:$PYTHONPATH}"
export PATH="$_MP_ROOT/.venv/bin:$PATH"
unset _MP_ROOT
