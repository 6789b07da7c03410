#!/usr/bin/env bash
# Builds the extension modules with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) into build/asan and runs the tests against that build.
# Python itself is not instrumented, so the sanitizer runtime is preloaded and
# leak checking is off (the interpreter keeps objects until exit on purpose).
#
# Usage: scripts/sanitize.sh                 (all tests but the wheel builds)
#        scripts/sanitize.sh tests/modules/test_probe.py -k mp4
# Takes several times longer than scripts/test.sh; CI does not run it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh >/dev/null
FFMPEG="$(scripts/ffmpeg.sh)"
if [ ! -f build/asan/build.ninja ]; then
  meson setup build/asan -Dffmpeg="$FFMPEG" -Dwerror=true -Db_sanitize=address,undefined \
    -Db_lundef=false -Dbuildtype=debugoptimized >/dev/null
fi
meson compile -C build/asan >/dev/null
. scripts/env.sh
export PYTHONPATH="$ROOT/build/asan/src${PYTHONPATH:+:$PYTHONPATH}"
LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
export LD_PRELOAD
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ "$#" -eq 0 ]; then
  set -- -m "not slow" tests
fi
exec python -m pytest -q -p no:cacheprovider "$@"
