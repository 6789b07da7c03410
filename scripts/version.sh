#!/usr/bin/env bash
# Prints the package version (PEP 440), which the build takes as the
# project's version: it names the wheel and is my_package.__version__.
#
#   0.2.0                      a checkout at the release tag v0.2.0, clean
#   0.2.0.dev42+g1a2b3c4d      42 commits, at commit 1a2b3c4d, no release tag
#   0.2.0.dev42+g1a2b3c4d.dirty  the same with uncommitted changes
#   0.2.0+g1a2b3c4d            an archive made by git archive (no history)
#   0.2.0+unknown              a copy without git and without that record
#
# So two builds from different commits never share a version, pip replaces
# one with the other, and a build from uncommitted changes says so. A clone
# without tags works: the commit count and hash need no tag.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
BASE=0.2.0
# git archive fills in the commit here (export-subst in .gitattributes).
# shellcheck disable=SC2016
ARCHIVE_COMMIT='$Format:%h$'

# A checkout of this project itself, not a copy unpacked inside another one.
in_git() {
  [ "$(git -C "$ROOT" rev-parse --show-toplevel 2>/dev/null)" = "$ROOT" ] &&
    git -C "$ROOT" rev-parse HEAD >/dev/null 2>&1
}

git_version() {
  local hash count dirty=""
  hash="$(git -C "$ROOT" rev-parse --short=8 HEAD)"
  count="$(git -C "$ROOT" rev-list --count HEAD)"
  if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    dirty=".dirty"
  fi
  if [ -z "$dirty" ] && git -C "$ROOT" tag --points-at HEAD | grep -qx "v$BASE"; then
    echo "$BASE"
  else
    echo "$BASE.dev$count+g$hash$dirty"
  fi
}

if in_git; then
  git_version
elif [[ "$ARCHIVE_COMMIT" =~ ^[0-9a-f]+$ ]]; then
  echo "$BASE+g$ARCHIVE_COMMIT"
else
  echo "$BASE+unknown"
fi
