#!/usr/bin/env bash
# Builds the wheels a cluster installs, offline, into dist/:
#   CPython 3.10 (pyenv's 3.10 with its headers; Databricks Runtime 14.3 LTS)
#   CPython 3.11 (Debian's python3; Databricks Runtime 15.4 LTS)
#   CPython 3.12 (pyenv's 3.12 with its headers; Databricks Runtime 16.4, 17.3 and 18 LTS)
# Debian 12 has only CPython 3.11; the 3.10 and 3.12 interpreters are built
# from python.org's source by pyenv (README, "Building the wheels"). Every
# interpreter asked for is checked first: when one is missing the script
# stops before anything is built, naming what to install.
# Each wheel carries the package's own FFmpeg (scripts/ffmpeg.sh, the same
# build the tests use; it says when Debian has a newer FFmpeg source). The
# build tools (meson-python, build) are Debian's pure-Python packages; for
# 3.10 and 3.12 they are made visible to a throw-away venv of that
# interpreter. scripts/finish_wheels.py then adds the license metadata and
# compresses each wheel. The version in the wheels' names comes from the
# checkout's git state (scripts/version.sh).
#
# Usage: scripts/build-wheels.sh [3.10|3.11|3.12 ...]   (default: all three; DIST=folder to change dist/)
#        PYTHON310=/path/to/python3.10, PYTHON312=... choose the interpreters.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
DIST="${DIST:-$ROOT/dist}"

# The interpreter of one version: $PYTHON310 / $PYTHON312 when set, else the
# newest pyenv build of that version, else the system's; empty when none.
find_python() {
  local version="$1" override
  override="PYTHON${version/./}"
  if [ -n "${!override:-}" ]; then
    echo "${!override}"
    return
  fi
  local candidate
  # The newest patch release first; pyenv's folder names hold no blanks.
  # shellcheck disable=SC2012
  for candidate in $(ls -d "$HOME"/.pyenv/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -rV) \
    "/usr/bin/python$version"; do
    [ -x "$candidate" ] && { echo "$candidate"; return; }
  done
}

# What is wrong with the interpreter $2 for version $1; nothing when it can
# build a wheel (the right version, its C headers, venv).
interpreter_problem() {
  local version="$1" python="$2"
  if [ -z "$python" ]; then
    echo "no CPython $version found"
  elif [ ! -x "$python" ]; then
    echo "$python is not an executable"
  elif [ "$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" != "$version" ]; then
    echo "$python is not CPython $version"
  elif ! "$python" -c 'import os, sys, sysconfig, venv; sys.exit(not os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null; then
    echo "$python lacks its C headers (Python.h) or the venv module"
  fi
}

how_to_install() {
  local version="$1"
  if [ "$version" = "3.11" ]; then
    echo "install Debian's python3 and python3-dev (scripts/setup.sh does)"
  else
    echo "install it with pyenv (pyenv install $version, which builds it from python.org's source; see README)" \
      "or set PYTHON${version/./}=/path/to/python$version"
  fi
}

python_of() {
  case "$1" in
    3.11) echo /usr/bin/python3 ;;
    *) find_python "$1" ;;
  esac
}

check_interpreters() {
  local version problem failed=0
  for version in "$@"; do
    case "$version" in
      3.10 | 3.11 | 3.12) ;;
      *) echo "build-wheels: unsupported version $version (3.10, 3.11 or 3.12)" >&2; exit 2 ;;
    esac
    problem="$(interpreter_problem "$version" "$(python_of "$version")")"
    if [ -n "$problem" ]; then
      echo "build-wheels: $problem: $(how_to_install "$version")" >&2
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || { echo "build-wheels: nothing was built" >&2; exit 1; }
}

versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(3.10 3.11 3.12)
check_interpreters "${versions[@]}"

scripts/setup.sh >/dev/null
FFMPEG="$(scripts/ffmpeg.sh)"

# A venv of another interpreter that sees Debian's pure-Python build tools
# and nothing else of Debian's 3.11 site packages. Meson (1.0) asks the
# interpreter for its install paths through distutils, which CPython 3.12 no
# longer has: setuptools' copy of distutils stands in for it.
build_venv() {
  local version="$1" python
  python="$(python_of "$version")"
  local venv="$ROOT/build/venv${version/./}"
  if [ ! -x "$venv/bin/python" ] || [ "$(readlink -f "$venv/bin/python")" != "$(readlink -f "$python")" ]; then
    rm -rf "$venv"
    "$python" -m venv --without-pip "$venv"
  fi
  local tools="$ROOT/build/buildtools${version/./}"
  mkdir -p "$tools"
  local p
  for p in mesonpy pyproject_metadata packaging tomli build pep517; do
    ln -sfn "/usr/lib/python3/dist-packages/$p" "$tools/$p"
  done
  if ! "$venv/bin/python" -c 'import distutils' 2>/dev/null; then
    ln -sfn /usr/lib/python3/dist-packages/setuptools/_distutils "$tools/distutils"
  fi
  echo "$tools" >"$venv/lib/python$version/site-packages/debian_build_tools.pth"
  echo "$venv/bin/python"
}

build_wheel() {
  local python="$1"
  # --skip-dependency-check: the tools are Debian's, not pip-installed dists.
  # No byte code: the tools live in Debian's folders, which stay as they are.
  PYTHONDONTWRITEBYTECODE=1 "$python" -m build --wheel --no-isolation --skip-dependency-check \
    --config-setting=setup-args=-Dffmpeg="$FFMPEG" --outdir "$DIST" . >&2
}

for version in "${versions[@]}"; do
  case "$version" in
    3.11) build_wheel /usr/bin/python3 ;;
    *)
      venv_python="$(build_venv "$version")"
      build_wheel "$venv_python"
      ;;
  esac
done
/usr/bin/python3 scripts/finish_wheels.py "$DIST"
ls -1 "$DIST"/*.whl
