#!/usr/bin/env bash
# Builds the wheels a cluster installs, offline, into dist/:
#   CPython 3.10 (pyenv's 3.10 with its headers; Databricks Runtime 14.3 LTS)
#   CPython 3.11 (Debian's python3; Databricks Runtime 15.4 LTS)
#   CPython 3.12 (pyenv's 3.12 with its headers; Databricks Runtime 16.4, 17.3 and 18 LTS)
# Each wheel carries the package's own FFmpeg (scripts/ffmpeg.sh, the same
# build the tests use). The build tools (meson-python, build) are Debian's
# pure-Python packages; for 3.10 and 3.12 they are made visible to a
# throw-away venv of that interpreter.
#
# Usage: scripts/build-wheels.sh [3.10|3.11|3.12 ...]   (default: all three; DIST=folder to change dist/)
#        PYTHON310=/path/to/python3.10, PYTHON312=... choose the interpreters.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh >/dev/null

DIST="${DIST:-$ROOT/dist}"
FFMPEG="$(scripts/ffmpeg.sh)"

# The interpreter of one version: $PYTHON310 / $PYTHON312 when set, else the
# newest pyenv build of that version, else the system's.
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
  echo "build-wheels: no CPython $version found (set $override=/path/to/python$version)" >&2
  exit 1
}

# A venv of another interpreter that sees Debian's pure-Python build tools
# and nothing else of Debian's 3.11 site packages. Meson (1.0) asks the
# interpreter for its install paths through distutils, which CPython 3.12 no
# longer has: setuptools' copy of distutils stands in for it.
build_venv() {
  local version="$1" python
  python="$(find_python "$version")"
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

# meson-python stores the files of a wheel uncompressed; deflating them
# more than halves its size (the shared libraries compress well). The files
# and their RECORD stay as they are.
compress_wheels() {
  /usr/bin/python3 - "$DIST" <<'PY'
import os, sys, zipfile
from pathlib import Path

for wheel in Path(sys.argv[1]).glob("*.whl"):
    with zipfile.ZipFile(wheel) as source:
        if all(i.compress_type == zipfile.ZIP_DEFLATED for i in source.infolist()):
            continue
        packed = wheel.with_suffix(".whl.deflating")
        with zipfile.ZipFile(packed, "w") as target:
            for info in source.infolist():
                target.writestr(info, source.read(info), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(packed, wheel)
PY
}

versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(3.10 3.11 3.12)
for version in "${versions[@]}"; do
  case "$version" in
    3.11) build_wheel /usr/bin/python3 ;;
    3.10 | 3.12) build_wheel "$(build_venv "$version")" ;;
    *) echo "build-wheels: unsupported version $version" >&2; exit 2 ;;
  esac
done
compress_wheels
ls -1 "$DIST"/*.whl
