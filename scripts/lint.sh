#!/usr/bin/env bash
# The style checks of the whole tree, with Debian's tools (scripts/setup.sh
# installs them); exits non-zero, naming each tool that found something.
#   clang-format   the C++ (.clang-format)
#   cppcheck       the C++: faults, not style (see cppcheck_checks below)
#   black          the Python (settings in pyproject.toml)
#   ShellCheck     scripts/ and .ci/
#   mypy           the type stubs and the package's Python (strict), local_workspace (pyproject.toml)
# Usage: scripts/lint.sh
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT" || exit 2

failed=()
# cppcheck's classes of faults (warning: undefined behaviour, leaks, exceptions
# out of destructors and noexcept functions, wrong API use; performance: needless
# copies; portability), none of its style checks (clang-format and the review
# keep the style). It reads the core headers but not pybind11's or Python's, so
# it does not see pybind11's `"name"_a = value` keyword arguments for what they
# are: assignBoolToPointer is off (the compiler rejects a real one). A deliberate
# exception is marked in place with `// cppcheck-suppress <id> ; why`.
cppcheck_checks() {
  cppcheck --quiet -j2 --std=c++20 --language=c++ --enable=warning,performance,portability \
    --inline-suppr --error-exitcode=1 -I src/core \
    --suppress=missingIncludeSystem --suppress=assignBoolToPointer \
    "${cpp_sources[@]}"
}

check() {
  local name="$1"
  shift
  if ! "$@"; then
    failed+=("$name")
  fi
}

mapfile -t cpp_files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'bench/*.cpp')
mapfile -t cpp_sources < <(git ls-files 'src/*.cpp' 'bench/*.cpp')
mapfile -t shell_files < <(git ls-files 'scripts/*.sh' '.ci/*')
mapfile -t stub_files < <(git ls-files 'src/my_package/*.pyi' 'src/my_package/*.py')

check clang-format clang-format --dry-run --Werror "${cpp_files[@]}"
check cppcheck cppcheck_checks
check black black --check --quiet .
check shellcheck shellcheck "${shell_files[@]}"
check mypy-stubs mypy "${stub_files[@]}"
check mypy-local_workspace mypy local_workspace

if [ ${#failed[@]} -gt 0 ]; then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint: clean (clang-format, cppcheck, black, shellcheck, mypy)"
