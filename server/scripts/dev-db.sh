#!/usr/bin/env bash
# A private PostgreSQL cluster for working on the migrations by hand:
#   server/scripts/dev-db.sh start DIR    initdb (first time) and start, listening only on DIR's socket
#   server/scripts/dev-db.sh apply DIR    apply the platform file and every migration to a new database
#   server/scripts/dev-db.sh psql DIR     psql on it
#   server/scripts/dev-db.sh stop DIR
# As root the cluster runs as the user `postgres` (PostgreSQL refuses to run as root).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(pg_config --bindir 2>/dev/null || echo /usr/lib/postgresql/15/bin)"
[ -x "$bin/initdb" ] || bin=/usr/lib/postgresql/15/bin
cmd="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
as=()
if [ "$(id -u)" -eq 0 ]; then as=(runuser -u postgres --); fi
case "$cmd" in
  start)
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      mkdir -p "$dir/data" "$dir/socket"
      [ "$(id -u)" -eq 0 ] && chown -R postgres "$dir"
      "${as[@]}" "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
    fi
    "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -o "-k $dir/socket -c listen_addresses='' -c fsync=off" start >/dev/null
    echo "dev-db: started; psql -h $dir/socket -U postgres vexul"
    ;;
  apply)
    psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$dir/socket" -U postgres)
    "${psql[@]}" -d postgres -c "drop database if exists vexul" -c "create database vexul"
    for f in "$here"/sql/platform/*.sql "$here"/sql/migrations/*.sql; do
      "${psql[@]}" -d vexul -1 -f "$f" || { echo "dev-db: $f failed" >&2; exit 1; }
    done
    echo "dev-db: applied"
    ;;
  psql) shift 2; exec psql -X -h "$dir/socket" -U postgres vexul "$@" ;;
  stop) "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -w stop >/dev/null ;;
  *) echo "usage: $0 start|apply|psql|stop DIR" >&2; exit 2 ;;
esac
