# shellcheck shell=bash
# Installs the Debian packages a script needs, once: sourced by scripts/setup.sh and
# scripts/tsql-engine.sh.
#   install_debian_packages <label> <package>...
# installs those not yet installed (with sudo unless root), saying which under the script's
# label; apt's own output is kept in a log, shown only when the install fails (return 1).

missing_debian_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_debian_packages() {
  local label="$1"
  shift
  local missing
  missing="$(missing_debian_packages "$@")"
  [ -z "$missing" ] && return 0
  echo "$label: installing $(echo "$missing" | wc -l) Debian package(s), a few minutes the first time: $(echo "$missing" | paste -sd' ')"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # apt's own notices (e.g. about apt-utils or the command-line interface) are kept in a log, shown on failure.
  local log
  log="$(mktemp)"
  # shellcheck disable=SC2086
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "$label: installing Debian packages failed" >&2
    return 1
  fi
  rm -f "$log"
}
