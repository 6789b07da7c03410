#!/usr/bin/env bash
# Checks the syntax of T-SQL scripts, so that a script that would not even
# parse on SQL Server fails here, where no server runs. Two checkers; the
# first line of the output says which one ran:
#
# - "full grammar": when the T-SQL grammar of ANTLR's grammars-v4 collection
#   is at hand, each whole file is parsed with it (tools/tsqlcheck/TSqlCheck.java).
#   The grammar is not part of this repository: it is read from
#   $TSQL_GRAMMAR_DIR, or else from .tools/tsql-grammar/ (git-ignored), and
#   must hold TSqlLexer.g4 and TSqlParser.g4 of the revision named in
#   tools/tsqlcheck/README.md. The parser is generated and compiled once into
#   .tools/tsqlcheck (again when the grammar or the checker changes), with
#   Debian's antlr4 and a JDK.
# - "statements": otherwise (as in CI), each statement is parsed on its own
#   with node-sql-parser from npm (tools/tsqlcheck/statements.js, installed
#   into .tools/node), and the statement kinds it cannot parse are listed per
#   file as not checked.
#
# Before either, every string literal is read for what deploy clients take
# out of it (tools/tsqlcheck/literals.py): "$(", which sqlcmd replaces with a
# variable, and a line holding only GO, where a batch splitter that ignores
# quotes cuts the script. Each is an error with its place.
#
# Usage: scripts/check-sql.sh [FILE.sql ...]     (default: every sql/**/*.sql)
# A file named "-" is read from standard input (e.g. a rendered template script).
# TSQL_CHECKER=statements forces the statement check even with a grammar.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SOURCE="$ROOT/tools/tsqlcheck"
TOOLS="$ROOT/.tools"
GRAMMAR="${TSQL_GRAMMAR_DIR:-$TOOLS/tsql-grammar}"

install_debian_packages() {
  local missing=() p
  for p in "$@"; do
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

have_grammar() {
  [ "${TSQL_CHECKER:-}" != "statements" ] && [ -f "$GRAMMAR/TSqlLexer.g4" ] && [ -f "$GRAMMAR/TSqlParser.g4" ]
}

# The grammar's one change, applied to the build's copy (so a pristine copy
# of the revision works as is, and an already changed one stays as it is):
# the rule create_view also takes CREATE OR ALTER VIEW and ALTER VIEW.
patch_grammar() {
  sed -i -E '/^create_view$/,/^ *;$/ s/^( *:).*VIEW simple_name/\1 (CREATE (OR ALTER)? | ALTER) VIEW simple_name/' \
    "$1/TSqlParser.g4"
}

# The full-grammar checker's classes, built once per version of the grammar and checker.
build_grammar_checker() {
  local build="$TOOLS/tsqlcheck" stamp
  stamp="$(cat "$GRAMMAR/TSqlLexer.g4" "$GRAMMAR/TSqlParser.g4" "$SOURCE/TSqlCheck.java" | sha256sum | cut -c1-16)"
  mkdir -p "$build"
  (
    flock 9
    [ -f "$build/classes/$stamp" ] && exit 0
    echo "check-sql: generating and compiling the T-SQL parser from $GRAMMAR (once, about 2 minutes)" >&2
    rm -rf "$build/gen" "$build/classes"
    mkdir -p "$build/gen" "$build/classes"
    cp "$GRAMMAR/TSqlLexer.g4" "$GRAMMAR/TSqlParser.g4" "$build/gen/"
    patch_grammar "$build/gen"
    if ! (cd "$build/gen" && antlr4 -Dlanguage=Java TSqlLexer.g4 TSqlParser.g4) >"$build/build.log" 2>&1 ||
      ! javac -nowarn -encoding UTF-8 -cp /usr/share/java/antlr4-runtime.jar -d "$build/classes" \
        "$build"/gen/*.java "$SOURCE/TSqlCheck.java" >>"$build/build.log" 2>&1; then
      grep -v '^warning' "$build/build.log" | tail -n 30 >&2
      echo "check-sql: building the parser failed (log: $build/build.log)" >&2
      exit 1
    fi
    touch "$build/classes/$stamp"
  ) 9>"$build.lock"
}

# node-sql-parser as pinned in tools/tsqlcheck/package-lock.json, installed
# with npm ci once per version of that lock file.
install_statement_checker() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    install_debian_packages nodejs npm
  fi
  local target="$TOOLS/node"
  mkdir -p "$target"
  (
    flock 9
    if [ -d "$target/node_modules/node-sql-parser" ] && cmp -s "$SOURCE/package-lock.json" "$target/installed-package-lock.json"; then
      exit 0
    fi
    echo "check-sql: installing node-sql-parser into $target" >&2
    cp "$SOURCE/package.json" "$SOURCE/package-lock.json" "$target/"
    (cd "$target" && npm ci --no-audit --no-fund --loglevel=error) >&2 || {
      echo "check-sql: npm ci failed in $target" >&2
      exit 1
    }
    cp "$SOURCE/package-lock.json" "$target/installed-package-lock.json"
  ) 9>"$target.lock"
}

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

literals_status=0
python3 "$SOURCE/literals.py" "${files[@]}" || literals_status=$?

if have_grammar; then
  install_debian_packages antlr4 default-jdk-headless
  build_grammar_checker
  echo "check-sql: checker: full grammar (ANTLR, $GRAMMAR): every file parsed whole"
  java -Xss16m -cp "/usr/share/java/antlr4-runtime.jar:$TOOLS/tsqlcheck/classes" TSqlCheck "${files[@]}"
else
  install_statement_checker
  echo "check-sql: checker: statements (node-sql-parser, transactsql): no T-SQL grammar in $GRAMMAR, so each" \
    "statement is parsed on its own and the kinds it cannot parse are listed as not checked"
  NODE_PATH="$TOOLS/node/node_modules" node "$SOURCE/statements.js" "${files[@]}"
fi
exit "$literals_status"
