#!/usr/bin/env bash
# Prints the metadata database's scripts (sql/deploy.txt, in its order) as one
# T-SQL script for sqlcmd or a query editor. Safe to run against a database
# that has them already: see sql/README.md.
#
# Usage: scripts/sql-deploy.sh > metadata.sql
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
while read -r script; do
  case "$script" in '' | '#'*) continue ;; esac
  [ -f "$ROOT/sql/$script" ] || {
    echo "sql-deploy: sql/deploy.txt names $script, which does not exist" >&2
    exit 1
  }
  printf -- '-- ==== sql/%s\n' "$script"
  cat "$ROOT/sql/$script"
  printf '\nGO\n'
done <"$ROOT/sql/deploy.txt"
