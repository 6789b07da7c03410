#!/usr/bin/env bash
# The style checks of the whole tree, with Debian's tools (scripts/setup.sh
# installs them); exits non-zero, naming each tool that found something.
#   clang-format   the C++ (.clang-format)
#   black          the Python (settings in pyproject.toml)
#   ShellCheck     scripts/ and .ci/
#   mypy           the type stubs and the package's Python (strict), local_workspace (pyproject.toml)
# Usage: scripts/lint.sh
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT" || exit 2

failed=()
check() {
  local name="$1"
  shift
  if ! "$@"; then
    failed+=("$name")
  fi
}

mapfile -t cpp_files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'bench/*.cpp')
mapfile -t shell_files < <(git ls-files 'scripts/*.sh' '.ci/*')
mapfile -t stub_files < <(git ls-files 'src/my_package/*.pyi' 'src/my_package/*.py')

check clang-format clang-format --dry-run --Werror "${cpp_files[@]}"
check black black --check --quiet .
check shellcheck shellcheck "${shell_files[@]}"
check mypy-stubs mypy "${stub_files[@]}"
check mypy-local_workspace mypy local_workspace

if [ ${#failed[@]} -gt 0 ]; then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint: clean (clang-format, black, shellcheck, mypy)"
