#!/usr/bin/env bash
# Runs the procedure tests of tests/sql/*.sql (pgTAP) against a private PostgreSQL cluster made
# in a temporary folder: the platform file and every migration are applied once to a template,
# and each test file gets its own copy of it, so files never see each other's rows.
#   server/tests/run-sql-tests.sh [--hosted] [FILE...]     (default: every tests/sql/*.sql)
# --hosted prepares the database as a hosted project has it (tests/hosted/platform.sql, run by the
# cluster's superuser `supabase_admin`) instead of sql/platform/, and applies the migrations and
# runs the tests as `postgres`, which is no superuser there. A test that opens sessions of its own
# (dblink) runs as the superuser: dblink lets no other role connect without a password.
# As root the cluster runs as the user `postgres`. Exits non-zero on any failed or missing test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
hosted=false
if [ "${1:-}" = --hosted ]; then
  hosted=true
  shift
fi
superuser=postgres
owner=postgres
if $hosted; then superuser=supabase_admin; fi
bin=/usr/lib/postgresql/15/bin
work="$(mktemp -d "${TMPDIR:-/tmp}/vexul-sql-tests.XXXXXX")"
as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(runuser -u postgres --)
  chown postgres "$work"
fi
cleanup() {
  "${as[@]}" "$bin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"${as[@]}" "$bin/initdb" -D "$work/data" -U "$superuser" -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/log" -w \
  -o "-k $work -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off" start >/dev/null
psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U "$superuser")
as_owner=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U "$owner")
"${psql[@]}" -d postgres -c "create database vexul_template"
"${psql[@]}" -d vexul_template -c "create extension if not exists pgtap"
platform=("$here"/sql/platform/*.sql)
if $hosted; then
  platform=("$here"/tests/hosted/platform.sql)
  # What the tests use beside the product, present as a project's available extensions are.
  "${psql[@]}" -d vexul_template -c "create extension if not exists dblink"
fi
for f in "${platform[@]}"; do
  "${psql[@]}" -d vexul_template -1 -f "$f" >/dev/null || { echo "run-sql-tests: platform file $(basename "$f") failed" >&2; exit 1; }
done
for f in "$here"/sql/migrations/*.sql; do
  "${as_owner[@]}" -d vexul_template -1 -f "$f" >/dev/null || { echo "run-sql-tests: migration $(basename "$f") failed" >&2; exit 1; }
done

files=("$@")
if [ "${#files[@]}" -eq 0 ]; then files=("$here"/tests/sql/*.sql); fi
failed=0
passed=0
n=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  db="t$n"
  "${psql[@]}" -d postgres -c "create database $db template vexul_template"
  out="$work/$db.out"
  runner=("${as_owner[@]}")
  if grep -q 'create extension if not exists dblink' "$f"; then runner=("${psql[@]}"); fi
  if ! "${runner[@]}" -d "$db" -t -A -f "$f" >"$out" 2>&1; then
    echo "not ok - $(basename "$f"): psql failed"
    sed 's/^/    /' "$out"
    failed=$((failed + 1))
    continue
  fi
  # pgTAP: the plan line 1..N, then one ok/not ok line per test.
  plan="$(grep -m1 -E '^1\.\.[0-9]+$' "$out" | cut -d. -f3 || true)"
  oks="$(grep -cE '^ok [0-9]+' "$out" || true)"
  bad="$(grep -cE '^not ok [0-9]+' "$out" || true)"
  if [ -z "$plan" ] || [ "$bad" -ne 0 ] || [ "$oks" -ne "$plan" ]; then
    echo "not ok - $(basename "$f"): plan ${plan:-missing}, $oks passed, $bad failed"
    grep -vE '^ok [0-9]+' "$out" | sed 's/^/    /'
    failed=$((failed + 1))
  else
    echo "ok - $(basename "$f"): $oks tests"
    passed=$((passed + 1))
  fi
  "${psql[@]}" -d postgres -c "drop database $db"
done
if [ "$n" -eq 0 ]; then echo "run-sql-tests: no test file" >&2; exit 1; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
