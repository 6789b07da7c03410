#!/usr/bin/env bash
# Prints the metadata database's scripts (sql/deploy.txt, in its order) as one
# T-SQL script for sqlcmd or a query editor. Safe to run against a database
# that has them already: see sql/README.md.
#
# Usage: scripts/sql-deploy.sh [--target azure-sql|tsql-engine] > metadata.sql
#   --target azure-sql    the scripts as they are (default): Azure SQL, SQL Server 2022
#   --target tsql-engine  for the local T-SQL engine (scripts/tsql-engine.sh), which has no
#                         CREATE OR ALTER: each view, function and procedure is dropped if it
#                         exists and created afresh, in batches of their own
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

target=azure-sql
while [ $# -gt 0 ]; do
  case "$1" in
  --target)
    [ $# -ge 2 ] || {
      echo "sql-deploy: --target needs a value: azure-sql or tsql-engine" >&2
      exit 2
    }
    target="$2"
    shift 2
    ;;
  --target=*)
    target="${1#--target=}"
    shift
    ;;
  *)
    echo "sql-deploy: unknown argument $1 (see the head of scripts/sql-deploy.sh)" >&2
    exit 2
    ;;
  esac
done
case "$target" in
azure-sql | tsql-engine) ;;
*)
  echo "sql-deploy: unknown target '$target': choose azure-sql or tsql-engine" >&2
  exit 2
  ;;
esac

# CREATE OR ALTER <kind> <name> becomes DROP <kind> IF EXISTS <name>, GO, CREATE <kind> <name>.
drop_and_create() {
  awk '
    match($0, /^[ \t]*CREATE[ \t]+OR[ \t]+ALTER[ \t]+(PROCEDURE|PROC|VIEW|FUNCTION|TRIGGER)[ \t]+[^ \t(]+/) {
      head = substr($0, RSTART, RLENGTH)
      n = split(head, word, /[ \t]+/)
      kind = toupper(word[n - 1]); if (kind == "PROC") kind = "PROCEDURE"
      printf "DROP %s IF EXISTS %s;\nGO\n", kind, word[n]
      sub(/CREATE[ \t]+OR[ \t]+ALTER/, "CREATE")
    }
    { print }
  '
}

while read -r script; do
  case "$script" in '' | '#'*) continue ;; esac
  [ -f "$ROOT/sql/$script" ] || {
    echo "sql-deploy: sql/deploy.txt names $script, which does not exist" >&2
    exit 1
  }
  printf -- '-- ==== sql/%s\n' "$script"
  if [ "$target" = tsql-engine ]; then
    drop_and_create <"$ROOT/sql/$script"
  else
    cat "$ROOT/sql/$script"
  fi
  printf '\nGO\n'
done <"$ROOT/sql/deploy.txt"
