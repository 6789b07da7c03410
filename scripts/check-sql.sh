#!/usr/bin/env bash
# Checks the syntax of T-SQL scripts with the T-SQL grammar of ANTLR's
# grammars-v4 collection (tools/tsqlcheck/grammar, MIT license), so that a
# script that would not even parse on SQL Server fails here, where no server
# runs. The parser is generated and compiled once into .tools/tsqlcheck (again
# when the grammar or the checker changes), with Debian's antlr4 and a JDK.
#
# Usage: scripts/check-sql.sh [FILE.sql ...]     (default: every sql/**/*.sql)
# A file named "-" is read from standard input (e.g. a rendered template script).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SOURCE="$ROOT/tools/tsqlcheck"
BUILD="$ROOT/.tools/tsqlcheck"
APT_PACKAGES=(antlr4 default-jdk-headless)

install_packages() {
  local missing=() p
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "check-sql: installing Debian packages: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local log
  log="$(mktemp)"
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The checker's classes, built once per version of the grammar and checker.
build_checker() {
  local stamp
  stamp="$(cat "$SOURCE"/grammar/*.g4 "$SOURCE"/TSqlCheck.java | sha256sum | cut -c1-16)"
  mkdir -p "$BUILD"
  (
    flock 9
    [ -f "$BUILD/classes/$stamp" ] && exit 0
    echo "check-sql: generating and compiling the T-SQL parser (once, about 2 minutes)" >&2
    rm -rf "$BUILD/gen" "$BUILD/classes"
    mkdir -p "$BUILD/gen" "$BUILD/classes"
    cp "$SOURCE"/grammar/*.g4 "$BUILD/gen/"
    if ! (cd "$BUILD/gen" && antlr4 -Dlanguage=Java TSqlLexer.g4 TSqlParser.g4) >"$BUILD/build.log" 2>&1 ||
      ! javac -nowarn -encoding UTF-8 -cp /usr/share/java/antlr4-runtime.jar -d "$BUILD/classes" \
        "$BUILD"/gen/*.java "$SOURCE/TSqlCheck.java" >>"$BUILD/build.log" 2>&1; then
      grep -v '^warning' "$BUILD/build.log" | tail -n 30 >&2
      echo "check-sql: building the parser failed (log: $BUILD/build.log)" >&2
      exit 1
    fi
    touch "$BUILD/classes/$stamp"
  ) 9>"$BUILD.lock"
}

install_packages
build_checker
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find "$ROOT/sql" -name '*.sql' | sort)
fi
stdin_copy=""
for i in "${!files[@]}"; do
  if [ "${files[$i]}" = "-" ]; then
    stdin_copy="$(mktemp --suffix=.sql)"
    cat >"$stdin_copy"
    files[i]="$stdin_copy"
  fi
done
trap '[ -n "$stdin_copy" ] && rm -f "$stdin_copy"' EXIT
java -Xss16m -cp "/usr/share/java/antlr4-runtime.jar:$BUILD/classes" TSqlCheck "${files[@]}"
