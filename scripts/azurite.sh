#!/usr/bin/env bash
# Local Azure blob storage: Azurite, the Azure Storage emulator, for the
# shared-access-signature (SAS) URLs of the tabular checker.
#
#   scripts/azurite.sh install            install the Azurite version pinned in
#                                         tools/azurite into .tools/azurite
#                                         (does nothing when it is already there)
#   scripts/azurite.sh start LOCATION     start the blob service in the background
#   scripts/azurite.sh stop LOCATION      stop it
#   scripts/azurite.sh status LOCATION    tell whether it runs, and where
#
# LOCATION is a folder of its own for one storage account: its blobs (data/),
# the server's log (azurite.log), the account (account.env: name and key, made
# on the first start with a random key, kept for later starts so the data
# stays readable) and the running service (service.env: endpoint and pid).
# Both .env files are readable by their owner only. The service listens on
# 127.0.0.1 on a port the system chooses, path-style:
#   http://127.0.0.1:PORT/ACCOUNT/CONTAINER/path/file.csv?<SAS token>
# Azurite's well-known development account and key are switched off.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PINNED="$ROOT/tools/azurite"
TOOLS="$ROOT/.tools/azurite"
SERVER="$TOOLS/node_modules/.bin/azurite-blob"
INSTALLED_STAMP="$TOOLS/installed-package-lock.json"
START_TIMEOUT_SECONDS=60
STOP_TIMEOUT_SECONDS=15

die() {
  echo "azurite: $*" >&2
  exit 1
}

# Node.js and npm from Debian, installed on first need (the demo never needs them).
require_tools() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "azurite: installing Debian's nodejs and npm (once, a minute or two)" >&2
    local sudo="" log
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    log="$(mktemp)"
    if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm; } >"$log" 2>&1; then
      tail -n 20 "$log" >&2
      rm -f "$log"
      die "installing nodejs and npm failed; Azurite needs Node.js and npm"
    fi
    rm -f "$log"
  fi
}

# npm ci from the committed lock file, once per version of that file. A lock
# file keeps two installs from racing each other in one work tree.
install() {
  require_tools
  mkdir -p "$TOOLS"
  (
    flock 9
    if [ -x "$SERVER" ] && cmp -s "$PINNED/package-lock.json" "$INSTALLED_STAMP"; then
      exit 0
    fi
    echo "azurite: installing azurite $(node -p "require('$PINNED/package.json').dependencies.azurite") into $TOOLS"
    cp "$PINNED/package.json" "$PINNED/package-lock.json" "$TOOLS/"
    (cd "$TOOLS" && npm ci --no-audit --no-fund --loglevel=error) || die "npm ci failed in $TOOLS"
    cp "$PINNED/package-lock.json" "$INSTALLED_STAMP"
  ) 9>"$TOOLS.lock"
}

# The value of KEY in an env file of LOCATION (empty when not there).
setting() {
  local file="$1" key="$2"
  [ -f "$file" ] || return 0
  sed -n "s/^$key=//p" "$file" | head -n 1
}

# The pid of the service started in LOCATION, if that process is still Azurite.
running_pid() {
  local location="$1" pid
  pid="$(setting "$location/service.env" AZURITE_PID)"
  [ -n "$pid" ] || return 1
  [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q azurite-blob || return 1
  echo "$pid"
}

# Account name: 3 to 24 lowercase letters and digits. Key: 64 random bytes in
# base64, as Azure's account keys are.
make_account() {
  local file="$1" name key
  name="lw$(od -An -N5 -tx1 /dev/urandom | tr -d ' \n')"
  key="$(head -c 64 /dev/urandom | base64 -w0)"
  (umask 077 && printf 'AZURITE_ACCOUNT_NAME=%s\nAZURITE_ACCOUNT_KEY=%s\n' "$name" "$key" >"$file")
}

wait_until_listening() {
  local location="$1" pid="$2" waited=0 endpoint
  while [ "$waited" -lt $((START_TIMEOUT_SECONDS * 10)) ]; do
    endpoint="$(sed -n 's/^Azurite Blob service successfully listens on //p' "$location/azurite.log" | head -n 1)"
    if [ -n "$endpoint" ]; then
      echo "$endpoint"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
  done
  kill "$pid" 2>/dev/null || true
  echo "azurite: the blob service in $location did not start; its log ($location/azurite.log):" >&2
  cat "$location/azurite.log" >&2 || true
  return 1
}

start() {
  local location="$1" pid name key endpoint
  mkdir -p "$location/data"
  chmod 700 "$location"
  location="$(cd "$location" && pwd)"
  if pid="$(running_pid "$location")"; then
    echo "azurite: already running in $location: $(setting "$location/service.env" AZURITE_BLOB_ENDPOINT) (pid $pid)"
    return 0
  fi
  install
  [ -f "$location/account.env" ] || make_account "$location/account.env"
  name="$(setting "$location/account.env" AZURITE_ACCOUNT_NAME)"
  key="$(setting "$location/account.env" AZURITE_ACCOUNT_KEY)"
  if [ -z "$name" ] || [ -z "$key" ]; then
    die "$location/account.env lacks AZURITE_ACCOUNT_NAME or AZURITE_ACCOUNT_KEY"
  fi

  AZURITE_ACCOUNTS="$name:$key" nohup "$SERVER" --blobHost 127.0.0.1 --blobPort 0 \
    --location "$location/data" --silent --disableTelemetry --disableProductStyleUrl \
    </dev/null >"$location/azurite.log" 2>&1 &
  pid=$!
  endpoint="$(wait_until_listening "$location" "$pid")" || die "start failed in $location"
  (umask 077 && printf 'AZURITE_BLOB_ENDPOINT=%s\nAZURITE_PID=%s\n' "$endpoint" "$pid" >"$location/service.env")
  echo "azurite: blob service of account $name listening at $endpoint (pid $pid); settings in $location"
}

stop() {
  local location="$1" pid waited=0
  if ! pid="$(running_pid "$location")"; then
    rm -f "$location/service.env"
    echo "azurite: not running in $location"
    return 0
  fi
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((STOP_TIMEOUT_SECONDS * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  rm -f "$location/service.env"
  echo "azurite: stopped the blob service in $location (pid $pid)"
}

status() {
  local location="$1" pid
  if pid="$(running_pid "$location")"; then
    echo "azurite: running in $location: $(setting "$location/service.env" AZURITE_BLOB_ENDPOINT) (pid $pid)"
  else
    echo "azurite: not running in $location"
    return 3
  fi
}

usage() {
  sed -n '5,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

command="${1:-}"
case "$command" in
  install) install ;;
  start | stop | status)
    [ $# -eq 2 ] || usage
    "$command" "$2"
    ;;
  *) usage ;;
esac
