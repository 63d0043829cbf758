# Sourced by scripts/test and scripts/run-demo: a PostgreSQL server of their
# own, never the station's, listening on a Unix socket in a private folder
# only (no TCP). initdb refuses to run as root, so as root the server runs as
# "nobody" in a folder of its own that nobody may enter.
# start_pg_fixture: the server's PID is appended to the caller's "pids" array
# (stop_pg_fixture stops it with pg_ctl -m fast first), and these are set:
#   TEVRIN_TEST_PGHOST  the socket folder
#   TEVRIN_TEST_PGPORT  the port number in the socket's name
#   TEVRIN_TEST_FLEET   a connection string for the superuser "tevrin", who
#                       connects without a password; the role "tevrin_pw"
#                       (password "fixture-secret", scram-sha-256) is there for
#                       tests of password failures.
# Returns 1 (and sets nothing) when the server is missing or did not start.
pg_fixture_dir=""
pg_fixture_user=""

pg_bin_dir() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/initdb" ] && { echo "$dir"; return 0; }
  done
  command -v initdb >/dev/null && { dirname "$(command -v initdb)"; return 0; }
  return 1
}

pg_as_owner() {
  if [ -n "$pg_fixture_user" ]; then
    runuser -u "$pg_fixture_user" -- "$@"
  else
    "$@"
  fi
}

start_pg_fixture() {
  local bin
  bin="$(pg_bin_dir)" || {
    echo "no PostgreSQL server (initdb missing)" >&2
    return 1
  }
  pg_fixture_dir="$(mktemp -d "${TMPDIR:-/tmp}/tevrin-pg.XXXXXX")"
  pg_fixture_user=""
  if [ "$(id -u)" -eq 0 ]; then
    pg_fixture_user=nobody
    chown "$pg_fixture_user" "$pg_fixture_dir"
  fi
  chmod 0700 "$pg_fixture_dir"
  local data="$pg_fixture_dir/data"
  local port=54329
  if ! pg_as_owner "$bin/initdb" -D "$data" -U tevrin --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$pg_fixture_dir/initdb.log" 2>&1; then
    echo "no PostgreSQL server (initdb: $(tail -n 1 "$pg_fixture_dir/initdb.log"))" >&2
    return 1
  fi
  # Password logins for the one role that tests them; everyone else trusted.
  cat >"$data/pg_hba.conf" <<EOF
local all tevrin_pw scram-sha-256
local all all trust
EOF
  cat >>"$data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$pg_fixture_dir'
port = $port
max_connections = 200
fsync = on
EOF
  if ! pg_as_owner "$bin/pg_ctl" -D "$data" -l "$pg_fixture_dir/server.log" -w -t 30 start \
    >"$pg_fixture_dir/pg_ctl.log" 2>&1; then
    echo "no PostgreSQL server (pg_ctl: $(tail -n 1 "$pg_fixture_dir/server.log" 2>/dev/null))" >&2
    return 1
  fi
  pids+=("$(head -n 1 "$data/postmaster.pid")")
  "$bin/psql" -h "$pg_fixture_dir" -p "$port" -U tevrin -d postgres -qAt -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE tevrin_pw LOGIN PASSWORD 'fixture-secret'" >/dev/null
  export TEVRIN_TEST_PGHOST="$pg_fixture_dir"
  export TEVRIN_TEST_PGPORT="$port"
  export TEVRIN_TEST_FLEET="host=$pg_fixture_dir port=$port user=tevrin dbname=postgres"
}

# Stops the server cleanly (fast shutdown) and removes its folder.
stop_pg_fixture() {
  [ -n "$pg_fixture_dir" ] || return 0
  local bin
  bin="$(pg_bin_dir)" || return 0
  pg_as_owner "$bin/pg_ctl" -D "$pg_fixture_dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$pg_fixture_dir"
  pg_fixture_dir=""
}
