#!/usr/bin/env bash
# Builds the wheels a cluster installs, offline, into dist/:
#   CPython 3.11 (Debian's python3; Databricks Runtime 15.4 LTS)
#   CPython 3.10 (pyenv's 3.10 with its headers; Databricks Runtime 13.3 and 14.3 LTS)
# The build tools (meson-python, build) are Debian's pure-Python packages; for
# 3.10 they are made visible to a throw-away 3.10 venv.
#
# Usage: scripts/build-wheels.sh [3.10|3.11 ...]      (default: both; DIST=folder to change dist/)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh >/dev/null

DIST="${DIST:-$ROOT/dist}"
PYTHON310="${PYTHON310:-}"
find_python310() {
  [ -n "$PYTHON310" ] && { echo "$PYTHON310"; return; }
  local candidate
  for candidate in "$HOME"/.pyenv/versions/3.10*/bin/python3.10 /usr/bin/python3.10; do
    [ -x "$candidate" ] && { echo "$candidate"; return; }
  done
  echo "build-wheels: no CPython 3.10 found (set PYTHON310=/path/to/python3.10)" >&2
  exit 1
}

# A 3.10 venv that sees Debian's pure-Python build tools and nothing else of
# Debian's 3.11 site packages.
build_venv310() {
  local venv="$ROOT/build/venv310"
  if [ ! -x "$venv/bin/python" ]; then
    "$(find_python310)" -m venv "$venv"
  fi
  local tools="$ROOT/build/buildtools310"
  mkdir -p "$tools"
  local p
  for p in mesonpy pyproject_metadata packaging tomli build pep517; do
    ln -sfn "/usr/lib/python3/dist-packages/$p" "$tools/$p"
  done
  echo "$tools" > "$venv/lib/python3.10/site-packages/debian_build_tools.pth"
  echo "$venv/bin/python"
}

build_wheel() {
  local python="$1"
  # --skip-dependency-check: the tools are Debian's, not pip-installed dists.
  "$python" -m build --wheel --no-isolation --skip-dependency-check --outdir "$DIST" . >&2
}

versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(3.11 3.10)
for version in "${versions[@]}"; do
  case "$version" in
    3.11) build_wheel /usr/bin/python3 ;;
    3.10) build_wheel "$(build_venv310)" ;;
    *) echo "build-wheels: unsupported version $version" >&2; exit 2 ;;
  esac
done
ls -1 "$DIST"/*.whl
