#!/usr/bin/env bash
# A real T-SQL engine for the local workspace and the tests: Babelfish for
# PostgreSQL (a PostgreSQL 16.4 with the T-SQL and TDS extensions), built from
# source once per machine and started on 127.0.0.1 only.
#
# Usage: scripts/tsql-engine.sh build       build it, once per machine: about 7 minutes on an idle
#                                           2-core machine, 20-25 beside another build, an hour on
#                                           a machine busy with several; ~700 MB while building,
#                                           90 MB kept
#        scripts/tsql-engine.sh start       build if needed, then start it (seconds once built)
#        scripts/tsql-engine.sh stop        stop it
#        scripts/tsql-engine.sh status      say whether it is built and running (exit 0 only if running)
#        scripts/tsql-engine.sh connection  print the running engine's login as JSON (host, port,
#                                           user, password); exit 1 if it is not running
#
# Sources: the three archives in ../shared/tsql-engine-sources/ beside the checkout (or the folder
# $TSQL_ENGINE_SOURCES names), checked against their SHA256SUMS; without that folder, the same
# refs are cloned from their upstream repositories and checked against the pinned commits.
# The build lands in $TSQL_ENGINE_CACHE (default ~/.cache/my_package/tsql-engine, or
# /var/cache/my_package/tsql-engine for root, whose home an unprivileged user cannot enter),
# in a folder named by the sources' checksums and the build recipe, so a machine builds it once.
# The engine runs as the invoking user, or, for root, as the system user my_package_tsql (made
# if missing): PostgreSQL does not run as root. It listens for TDS on 127.0.0.1:$TSQL_ENGINE_PORT
# (default 1433) and for PostgreSQL on 127.0.0.1:$TSQL_ENGINE_PG_PORT (default 54333); its one
# login has a random password, kept readable only by the invoking user.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential flex bison libicu-dev libxml2-dev uuid-dev libossp-uuid-dev libssl-dev
  libreadline-dev zlib1g-dev pkg-config cmake openjdk-17-jdk-headless libutfcpp-dev cpio git
  # the clients: tsql for a person, pymssql for the local workspace and the tests
  freetds-bin python3-pymssql
)

# The pinned sources: archive name, sha256 of the archive, upstream repository, ref, commit.
SOURCES=(
  "postgresql_modified_for_babelfish-BABEL_4_3_STABLE__PG_16_4.tar.gz 7c3efc3adf40f056ea34eb0708ab01830a867c3705e84326fd47b4c588627b18 https://github.com/babelfish-for-postgresql/postgresql_modified_for_babelfish BABEL_4_3_STABLE__PG_16_4 d965d72bbbed54c6f1bf691e35b3d8a780eb8595"
  "babelfish_extensions-BABEL_4_3_STABLE.tar.gz 5d96769b21816488f5ade2ba56fa7c4073c87fb8683aad26993c06cba8a1754f https://github.com/babelfish-for-postgresql/babelfish_extensions BABEL_4_3_STABLE 4fc9c477a874770b8632ec6b475da5e1715b16eb"
  "antlr4-4.9.3-runtime-Cpp.tar.gz 7bacc65907ddfe3012af0be4b5c6b70560238bd02ecaade1398721aab2311213 https://github.com/antlr/antlr4 4.9.3 e4c1a74c66bd5290364ea2b36c97cd724b247357"
)

SOURCES_DIR="${TSQL_ENGINE_SOURCES:-$(dirname "$ROOT")/shared/tsql-engine-sources}"
if [ "$(id -u)" -eq 0 ]; then
  CACHE="${TSQL_ENGINE_CACHE:-/var/cache/my_package/tsql-engine}"
  ENGINE_USER=my_package_tsql
else
  CACHE="${TSQL_ENGINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/my_package/tsql-engine}"
  ENGINE_USER="$(id -un)"
fi
TDS_PORT="${TSQL_ENGINE_PORT:-1433}"
PG_PORT="${TSQL_ENGINE_PG_PORT:-54333}"
JOBS="$(nproc)"
LOGIN=my_package
# Babelfish's own PostgreSQL database, which holds every T-SQL database (multi-db mode).
BABELFISH_DB=babelfish_db

say() { echo "tsql-engine: $*"; }
# The build's steps, on the terminal while the compilers' output goes to the log (fd 3).
step() { echo "tsql-engine: $*" >&3; }
fail() {
  echo "tsql-engine: $*" >&2
  exit 1
}

# ---------------------------------------------------------------------------
# Debian packages

# shellcheck source=scripts/debian-packages.sh
. "$ROOT/scripts/debian-packages.sh"
install_packages() { install_debian_packages tsql-engine "${APT_PACKAGES[@]}" || exit 1; }

# ---------------------------------------------------------------------------
# The build. The cache key covers the pinned sources and the text of every
# build step below (declare -f), so a changed recipe builds afresh.

build_engine() { # <source> <prefix>
  cd "$1"
  ./configure --prefix="$2" --with-libxml --with-uuid=ossp --with-icu --with-openssl
  make -j"$JOBS"
  make install
  make -C contrib -j"$JOBS"
  make -C contrib install
}

# Debian's ANTLR runtime (4.9) lacks antlrcpp::downCast, which the parser the
# extensions' 4.9.3 jar generates calls: the runtime is built from its source.
build_antlr_runtime() { # <source> <antlr> <prefix>
  cd "$1/runtime/Cpp"
  mkdir -p build
  (cd build && cmake .. -DCMAKE_BUILD_TYPE=Release -DWITH_DEMO=False && make -j"$JOBS" antlr4_shared)
  mkdir -p "$2/include/antlr4-runtime" "$2/lib"
  (cd runtime/src && find . -name '*.h' | cpio -pdm "$2/include/antlr4-runtime")
  cp -r /usr/include/utf8cpp/utf8.h /usr/include/utf8cpp/utf8 "$2/include/antlr4-runtime/"
  # The T-SQL extension's RUNPATH is the engine's libdir.
  cp -P dist/libantlr4-runtime.so* "$2/lib/"
  cp -P dist/libantlr4-runtime.so* "$("$3/bin/pg_config" --libdir)/"
}

# make, and once more without parallel jobs should a makefile race.
make_retrying() {
  make -j"$JOBS" "$@" || make "$@"
}

build_extensions() { # <source> <engine source> <antlr> <prefix>
  export PG_CONFIG="$4/bin/pg_config" PG_SRC="$2" cmake=cmake
  local extension
  for extension in babelfishpg_money babelfishpg_common babelfishpg_tds; do
    (cd "$1/contrib/$extension" && make_retrying && make install)
  done
  cd "$1/contrib/babelfishpg_tsql"
  # The grammar's build looks for the ANTLR runtime's headers in one fixed place.
  sed -i "s|^SET (MYDIR .*|SET (MYDIR $3/include/antlr4-runtime/)|" antlr/CMakeLists.txt
  grep -q "^SET (MYDIR $3/include/antlr4-runtime/)" antlr/CMakeLists.txt
  # gcc 12 and ICU 72 warn where the extension's authors' compilers did not
  # (-Werror), and the generated parsers both define pgtsql_base_yydebug (-fcommon).
  sed -i 's/^PG_CXXFLAGS += -g -Werror -Wfloat-conversion$/PG_CXXFLAGS += -g -Wfloat-conversion/' Makefile
  sed -i 's/^PG_CFLAGS += -g -Werror -Wfloat-conversion$/PG_CFLAGS += -g -fcommon -Wfloat-conversion/' Makefile
  grep -q '^PG_CXXFLAGS += -g -Wfloat-conversion$' Makefile
  grep -q '^PG_CFLAGS += -g -fcommon -Wfloat-conversion$' Makefile
  (cd antlr && ANTLR4_JAVA_BIN=java cmake . && make -j"$JOBS" antlr_tsql)
  make_retrying ANTLR4_RUNTIME_INCLUDE_DIR="$3/include/antlr4-runtime" ANTLR4_RUNTIME_LIB_DIR="$3/lib"
  make install ANTLR4_RUNTIME_INCLUDE_DIR="$3/include/antlr4-runtime" ANTLR4_RUNTIME_LIB_DIR="$3/lib"
}

cache_key() {
  {
    printf '%s\n' "${SOURCES[@]}"
    declare -f build_engine build_antlr_runtime make_retrying build_extensions
  } | sha256sum | cut -c1-16
}

KEY="$(cache_key)"
HOME_DIR="$CACHE/$KEY"     # the build (pg/, antlr/) and the engine's state (state/)
PREFIX="$HOME_DIR/pg"
ANTLR="$HOME_DIR/antlr"
STATE="$HOME_DIR/state"    # data/, socket/, server.log, owned by the engine's user
LOGIN_FILE="$STATE/login.json" # root's (or the user's) alone: mode 600

is_built() { [ -f "$HOME_DIR/.complete" ]; }

# Unpacks source <n> of SOURCES into <dir>, from the archive folder when it has the
# archive (checked against its SHA256SUMS and the pinned checksum), else from upstream.
unpack_source() { # <n> <dir>
  local name sum url ref commit
  read -r name sum url ref commit <<<"${SOURCES[$1]}"
  mkdir -p "$2"
  if [ -f "$SOURCES_DIR/$name" ]; then
    [ -f "$SOURCES_DIR/SHA256SUMS" ] || fail "$SOURCES_DIR has $name but no SHA256SUMS to check it against"
    (cd "$SOURCES_DIR" && grep " $name\$" SHA256SUMS | sha256sum --quiet -c -) ||
      fail "$SOURCES_DIR/$name does not match its SHA256SUMS"
    [ "$(sha256sum <"$SOURCES_DIR/$name" | cut -d' ' -f1)" = "$sum" ] ||
      fail "$SOURCES_DIR/$name is not the pinned source (sha256 $sum)"
    tar -xzf "$SOURCES_DIR/$name" -C "$2"
  else
    step "no $SOURCES_DIR/$name: cloning $url at $ref"
    git -c advice.detachedHead=false clone -q --depth 1 --branch "$ref" "$url" "$2"
    [ "$(git -C "$2" rev-parse HEAD)" = "$commit" ] ||
      fail "$url at $ref is no longer the pinned commit $commit"
  fi
}

build() {
  install_packages
  if is_built; then
    say "built already ($PREFIX)"
    return 0
  fi
  local started log work
  started="$(date +%s)"
  mkdir -p "$CACHE"
  chmod 755 "$CACHE"
  rm -rf "$HOME_DIR" "$HOME_DIR.src"
  mkdir -p "$HOME_DIR"
  chmod 755 "$HOME_DIR"
  log="$HOME_DIR/build.log"
  work="$HOME_DIR.src"
  say "building Babelfish for PostgreSQL into $HOME_DIR, once per machine: about 7 minutes on an idle 2-core machine, 20-25 beside another build, longer on a busy machine (log: $log)"
  exec 3>&1
  # Not under `if`, where bash would ignore set -e inside the steps.
  set +e
  (
    set -e
    unpack_source 0 "$work/engine"
    unpack_source 1 "$work/extensions"
    unpack_source 2 "$work/antlr"
    step "building the engine (PostgreSQL 16.4 with Babelfish's changes)"
    (build_engine "$work/engine" "$PREFIX")
    step "building the ANTLR 4.9.3 C++ runtime"
    (build_antlr_runtime "$work/antlr" "$ANTLR" "$PREFIX")
    step "building the T-SQL and TDS extensions (the T-SQL parser alone takes a few minutes)"
    (build_extensions "$work/extensions" "$work/engine" "$ANTLR" "$PREFIX")
  ) >"$log" 2>&1 </dev/null
  local status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    fail "the build failed (the whole log: $log; the sources stay in $work)"
  fi
  # Progress lines were kept in the log with the compilers' output.
  rm -rf "$work"
  touch "$HOME_DIR/.complete"
  say "built in $((($(date +%s) - started) / 60)) minutes: $(du -sh "$HOME_DIR" | cut -f1) in $HOME_DIR"
}

# ---------------------------------------------------------------------------
# Running it

# (From /, which the engine's user may enter, unlike the checkout under root's home.)
as_engine_user() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u "$ENGINE_USER" -- "$@")
  else
    "$@"
  fi
}

ensure_engine_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  id -u "$ENGINE_USER" >/dev/null 2>&1 && return 0
  say "making the system user $ENGINE_USER, which runs the engine (PostgreSQL does not run as root)"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$ENGINE_USER"
}

psql_admin() { # <database> <psql arguments...>
  local database="$1"
  shift
  as_engine_user "$PREFIX/bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$STATE/socket" -p "$PG_PORT" -d "$database" "$@"
}

is_running() {
  [ -f "$STATE/data/postmaster.pid" ] && as_engine_user "$PREFIX/bin/pg_ctl" -D "$STATE/data" status >/dev/null 2>&1
}

init_data() {
  [ -f "$STATE/data/PG_VERSION" ] && return 0
  rm -rf "$STATE"
  install -d -o "$ENGINE_USER" -m 755 "$STATE"
  install -d -o "$ENGINE_USER" -m 700 "$STATE/data"
  install -d -o "$ENGINE_USER" -m 755 "$STATE/socket"
  # Peer authentication on the socket (the engine's user administers it);
  # passwords on 127.0.0.1, which is also how TDS logins are checked (md5:
  # the TDS listener refuses SCRAM).
  LANG=C.UTF-8 as_engine_user "$PREFIX/bin/initdb" -D "$STATE/data" -E UTF8 --locale=C.UTF-8 \
    --auth-local=peer --auth-host=md5 >"$STATE/initdb.log" 2>&1 ||
    {
      cat "$STATE/initdb.log" >&2
      fail "initdb failed"
    }
  as_engine_user tee -a "$STATE/data/postgresql.conf" >/dev/null <<CONF

# my_package: the T-SQL engine on 127.0.0.1 only
listen_addresses = '127.0.0.1'
port = $PG_PORT
unix_socket_directories = '$STATE/socket'
shared_preload_libraries = 'babelfishpg_tds'
babelfishpg_tds.port = $TDS_PORT
password_encryption = md5
# A test engine: a crash may lose the last moments' commits, never consistency.
synchronous_commit = off
CONF
}

# Babelfish's provisioning (its build guide's step 5, multi-db mode), once per data folder.
provision() {
  [ -f "$LOGIN_FILE" ] && return 0
  local password
  password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  if ! psql_admin postgres >"$STATE/provision.log" 2>&1 <<SQL; then
CREATE USER $LOGIN WITH CREATEDB CREATEROLE PASSWORD '$password' INHERIT;
DROP DATABASE IF EXISTS $BABELFISH_DB;
CREATE DATABASE $BABELFISH_DB OWNER $LOGIN;
\\c $BABELFISH_DB
CREATE EXTENSION IF NOT EXISTS "babelfishpg_tds" CASCADE;
GRANT ALL ON SCHEMA sys to $LOGIN;
ALTER SYSTEM SET babelfishpg_tsql.database_name = '$BABELFISH_DB';
ALTER DATABASE $BABELFISH_DB SET babelfishpg_tsql.migration_mode = 'multi-db';
SELECT pg_reload_conf();
CALL SYS.INITIALIZE_BABELFISH('$LOGIN');
SQL
    cat "$STATE/provision.log" >&2
    return 1
  fi
  (
    umask 077
    printf '{"host": "127.0.0.1", "port": %s, "user": "%s", "password": "%s"}\n' \
      "$TDS_PORT" "$LOGIN" "$password" >"$LOGIN_FILE.new"
  )
  mv "$LOGIN_FILE.new" "$LOGIN_FILE"
}

start() {
  build
  if is_running; then
    say "running already (TDS on 127.0.0.1:$TDS_PORT)"
    return 0
  fi
  ensure_engine_user
  init_data
  # The server must not inherit the lock's descriptor (9): it would hold the lock while it runs.
  as_engine_user "$PREFIX/bin/pg_ctl" -D "$STATE/data" -l "$STATE/server.log" -w start >/dev/null 9>&- ||
    {
      tail -n 20 "$STATE/server.log" >&2
      fail "the engine did not start (log: $STATE/server.log)"
    }
  if ! provision; then
    as_engine_user "$PREFIX/bin/pg_ctl" -D "$STATE/data" -m fast -w stop >/dev/null || true
    rm -rf "$STATE"
    fail "setting up the T-SQL login and database failed (above); the next start begins afresh"
  fi
  say "running: TDS on 127.0.0.1:$TDS_PORT, login in $LOGIN_FILE; stop with scripts/tsql-engine.sh stop"
}

stop() {
  if ! is_built || ! is_running; then
    say "not running"
    return 0
  fi
  as_engine_user "$PREFIX/bin/pg_ctl" -D "$STATE/data" -m fast -w stop >/dev/null
  say "stopped"
}

status() {
  if ! is_built; then
    say "not built (scripts/tsql-engine.sh build)"
    return 1
  fi
  if is_running; then
    say "running: TDS on 127.0.0.1:$TDS_PORT, built in $HOME_DIR"
    return 0
  fi
  say "built in $HOME_DIR, not running (scripts/tsql-engine.sh start)"
  return 1
}

connection() {
  is_built || fail "not built (scripts/tsql-engine.sh start builds and starts it: 7-25 minutes the first time)"
  if ! is_running || [ ! -f "$LOGIN_FILE" ]; then
    fail "not running (scripts/tsql-engine.sh start)"
  fi
  cat "$LOGIN_FILE"
}

# One build or start at a time per machine (the lock lives beside the builds).
with_lock() {
  mkdir -p "$CACHE"
  exec 9>"$CACHE/.lock"
  flock 9
  "$@"
}

case "${1:-}" in
build) with_lock build ;;
start) with_lock start ;;
stop) with_lock stop ;;
status) status ;;
connection) connection ;;
*)
  echo "usage: scripts/tsql-engine.sh build|start|stop|status|connection (see the head of the script)" >&2
  exit 2
  ;;
esac
