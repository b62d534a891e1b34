#!/usr/bin/env bash
# Runs a command beside a throw-away PostgreSQL server, so the history tests meet a real one: a fresh
# cluster in a folder of its own under build/ (KORVANE_PG_BASE names another parent), listening on
# 127.0.0.1 only, on a free port (from KORVANE_PG_PORTS="FIRST-LAST" when given), its socket inside that
# folder. The server is stopped and the folder removed when the command ends, however it ends; the
# command's exit code is the script's.
#
# The command finds in its environment:
#   KORVANE_TEST_PGURI           postgresql://korvane@127.0.0.1:PORT/korvane?sslmode=disable
#   KORVANE_TEST_PGPASSWORD      that role's password (never in the address, as the tool wants it)
#   KORVANE_TEST_PGURI_NORIGHTS  a role that may log in and read, but create nothing (same password)
#   KORVANE_TEST_PGCTL           a command that runs pg_ctl on this cluster ("stop -m fast", "start")
#
# PostgreSQL refuses to run as root: run as root, the server runs as the system user "postgres"
# (Debian's package makes it), else as "nobody"; the folder is handed to that user.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: with-postgres.sh COMMAND [ARGS…]" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
base=${KORVANE_PG_BASE:-$root/build}

bin=""
for d in /usr/lib/postgresql/*/bin; do
  [ -x "$d/initdb" ] && bin=$d   # the glob is sorted: the last is the newest major version
done
if [ -z "$bin" ] && command -v initdb >/dev/null; then bin=$(dirname "$(command -v initdb)"); fi
[ -n "$bin" ] || { echo "with-postgres: no PostgreSQL server found (Debian package: postgresql)" >&2; exit 1; }

as=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || owner=nobody
  as=(runuser -u "$owner" --)
fi

mkdir -p "$base"
dir=$(mktemp -d "$base/postgres-XXXXXX")
if [ ${#as[@]} -gt 0 ]; then
  chown "$owner" "$dir"
  # Every folder above must let the server's user pass; else the cluster goes to the temporary folder.
  if ! "${as[@]}" test -w "$dir"; then
    rmdir "$dir"
    dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane-postgres-XXXXXX")
    chown "$owner" "$dir"
  fi
fi
chmod 700 "$dir"
data=$dir/data
log=$dir/server.log

stop() {
  local rc=$?
  if [ -f "$data/postmaster.pid" ]; then
    "${as[@]}" "$bin/pg_ctl" -D "$data" -m fast -w -t 30 stop >/dev/null 2>&1 \
      || "${as[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  exit $rc
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)

# Local connections (the socket in the cluster's own 0700 folder) are the server user's and root's
# alone and need no password; over TCP every role logs in with its password.
"${as[@]}" "$bin/initdb" -D "$data" -U korvane_admin -A trust --auth-host=scram-sha-256 \
  -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; echo "with-postgres: initdb failed" >&2; exit 1; }

# Nothing of a throw-away cluster needs to survive a crash of the machine.
cat >>"$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
unix_socket_permissions = 0700
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 60
EOF

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ -n "${KORVANE_PG_PORTS:-}" ]; then
  first=${KORVANE_PG_PORTS%-*}; last=${KORVANE_PG_PORTS#*-}
else
  first=$((20000 + RANDOM % 30000)); last=$((first + 200))
fi
port=""
for ((p = first; p <= last; p++)); do
  port_free "$p" || continue
  sed -i "/^port = /d" "$data/postgresql.conf"
  echo "port = $p" >>"$data/postgresql.conf"
  # Another program may take the port between the look and the start: then the next one is tried.
  if "${as[@]}" "$bin/pg_ctl" -D "$data" -l "$log" -w -t 60 start >/dev/null 2>&1; then
    port=$p
    break
  fi
  grep -q "could not bind\|could not create listen socket" "$log" 2>/dev/null \
    || { cat "$log" >&2; echo "with-postgres: the server did not start" >&2; exit 1; }
done
[ -n "$port" ] || { echo "with-postgres: no free port in $first-$last" >&2; exit 1; }

# The role the tests use: the rights docs/team.md gives the team's role, and CREATEDB so that each
# test may make a database of its own. A second role may connect and read but create nothing.
"${as[@]}" "$bin/psql" -X -q -h "$dir" -p "$port" -U korvane_admin -d postgres -v ON_ERROR_STOP=1 >/dev/null <<EOF
CREATE ROLE korvane LOGIN CREATEDB PASSWORD '$password';
CREATE DATABASE korvane OWNER korvane;
CREATE ROLE korvane_norights LOGIN PASSWORD '$password';
EOF

cat >"$dir/pgctl" <<EOF
#!/usr/bin/env bash
exec ${as[*]} "$bin/pg_ctl" -D "$data" -l "$log" -w -t 60 "\$@"
EOF
chmod 755 "$dir/pgctl"

export KORVANE_TEST_PGURI="postgresql://korvane@127.0.0.1:$port/korvane?sslmode=disable"
export KORVANE_TEST_PGURI_NORIGHTS="postgresql://korvane_norights@127.0.0.1:$port/korvane?sslmode=disable"
export KORVANE_TEST_PGPASSWORD=$password
export KORVANE_TEST_PGCTL=$dir/pgctl
echo "with-postgres: PostgreSQL $("$bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port ($dir)" >&2

set +e
"$@"
