#!/usr/bin/env bash
# Sets up everything the project needs on a fresh Debian 12 machine, and is
# safe to run again: Debian packages, the virtual environment (Debian's
# python3 with system site packages, so Debian's Pillow, MSAL and pytest are
# seen), the package's own FFmpeg (scripts/ffmpeg.sh, built once and reused),
# and the in-tree build of the extension modules in build/dev.
#
# Usage: scripts/setup.sh                      (set up and build)
#        scripts/setup.sh --with-blob-storage  (also Node.js and Azurite, which the
#                                              CSV checker's tests need)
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
  # the bundle and template-file tests; the demo's "look at it" queries
  python3-yaml python3-jsonschema sqlite3
)

# shellcheck source=scripts/debian-packages.sh
. "$ROOT/scripts/debian-packages.sh"
install_packages() { install_debian_packages setup "${APT_PACKAGES[@]}"; }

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
  local key
  key="$(scripts/ffmpeg.sh --key)"
  if [ -f "build/ffmpeg/$key/.complete" ]; then
    FFMPEG="$(scripts/ffmpeg.sh)"
    return 0
  fi
  echo "setup: building the package's FFmpeg from Debian's source, once per machine: about 10-15 minutes"
  # apt's notices while fetching the source (how its packaging is maintained, ...) go to a log, shown on failure.
  local log
  log="$(mktemp)"
  if ! FFMPEG="$(scripts/ffmpeg.sh 2>"$log")"; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "setup: building FFmpeg failed" >&2
    return 1
  fi
  grep '^ffmpeg.sh: built' "$log" | sed 's/^ffmpeg.sh:/setup: FFmpeg/' || true
  rm -f "$log"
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
    echo "setup: compiling the extension modules, the first time: about 5 minutes"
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

with_blob_storage=false
for argument in "$@"; do
  case "$argument" in
  --with-blob-storage) with_blob_storage=true ;;
  *)
    echo "setup: unknown argument $argument (see the head of scripts/setup.sh)" >&2
    exit 2
    ;;
  esac
done

install_packages
make_venv
build_ffmpeg
build_modules
# Azurite serves only the CSV checker's tests (scripts/test.sh asks for it); the demo does without.
if [ "$with_blob_storage" = true ]; then
  install_blob_storage
fi
echo "setup: ready (python: $ROOT/.venv/bin/python, modules: $ROOT/build/dev/src)"
