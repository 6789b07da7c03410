#!/usr/bin/env bash
# Sets up everything the project needs on a fresh Debian 12 machine, and is
# safe to run again: Debian packages, the virtual environment (Debian's
# python3 with system site packages, so Debian's Pillow, MSAL and pytest are
# seen), the package's own FFmpeg (scripts/ffmpeg.sh, built once and reused),
# and the in-tree build of the extension modules in build/dev.
#
# Usage: scripts/setup.sh            (set up and build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

APT_PACKAGES=(
  g++ pkg-config ninja-build meson pybind11-dev python3-dev python3-venv
  python3-mesonpy python3-build python3-wheel python3-pytest python3-pil python3-msal
  # the style checks of scripts/lint.sh
  clang-format cppcheck shellcheck black mypy
  # the package's FFmpeg is built from Debian's source package
  dpkg-dev make zlib1g-dev xz-utils binutils
  # the ffmpeg and ffprobe commands make the test and demo videos and check the figures
  ffmpeg
)

missing_packages() {
  local p
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_packages() {
  local missing
  missing="$(missing_packages)"
  [ -z "$missing" ] && return 0
  echo "setup: installing Debian packages:" "$missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
}

make_venv() {
  if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import PIL, msal, pytest' 2>/dev/null; then
    rm -rf .venv
    /usr/bin/python3 -m venv --system-site-packages .venv
  fi
  # The local workspace is importable from the venv, and its pyspark stand-in
  # is found only when no real PySpark is installed anywhere on sys.path:
  # local_workspace/standins_finder.py, loaded by its path at interpreter
  # start, adds a finder consulted after the standard path search.
  local site
  site="$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
  rm -f "$site/local_workspace_standins.py" # the finder's earlier, generated copy
  local finder="$ROOT/local_workspace/standins_finder.py"
  printf '%s\n%s\n' "$ROOT" \
    "import importlib.util as u; s = u.spec_from_file_location('local_workspace_standins', '$finder'); m = u.module_from_spec(s); s.loader.exec_module(m); m.install()" \
    >"$site/local_workspace.pth"
}

# The folder of the package's FFmpeg (headers and the libraries it carries).
build_ffmpeg() {
  FFMPEG="$(scripts/ffmpeg.sh)"
}

configured_ffmpeg() {
  meson introspect build/dev --buildoptions 2>/dev/null |
    python3 -c 'import json, sys; print(next((o["value"] for o in json.load(sys.stdin) if o["name"] == "ffmpeg"), ""))' \
    2>/dev/null || true
}

# In CI (CI=true) every compiler warning is an error.
build_modules() {
  local werror=false
  [ "${CI:-}" = "true" ] && werror=true
  if [ ! -f build/dev/build.ninja ]; then
    meson setup build/dev -Dffmpeg="$FFMPEG" -Dwerror="$werror" >/dev/null
  elif [ "$(configured_ffmpeg)" != "$FFMPEG" ]; then
    meson setup --reconfigure build/dev -Dffmpeg="$FFMPEG" -Dwerror="$werror" >/dev/null
  elif [ "$werror" = true ]; then
    meson configure build/dev -Dwerror=true >/dev/null
  fi
  meson compile -C build/dev >/dev/null
}

# Azurite (blob storage for the CSV checker's SAS URLs) comes from the npm registry.
install_blob_storage() {
  if ! command -v npm >/dev/null; then
    APT_PACKAGES=(nodejs npm)
    install_packages
  fi
  scripts/azurite.sh install >/dev/null
}

install_packages
make_venv
build_ffmpeg
build_modules
install_blob_storage
echo "setup: ready (python: $ROOT/.venv/bin/python, modules: $ROOT/build/dev/src)"
