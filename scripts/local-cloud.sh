#!/usr/bin/env bash
# The shop's own cloud on this computer: a private PostgreSQL cluster and vexul-cloud, both run
# by a user other than root, kept in one folder (the server folder).
#   scripts/local-cloud.sh up VEXUL_CLOUD [FOLDER]   start what is not running; the first time make
#                                                   the cluster, the settings, the certificates and
#                                                   the demonstration store, and print its sign-in
#   scripts/local-cloud.sh down [FOLDER]             stop the server and the cluster
# VEXUL_CLOUD is the built vexul-cloud executable. FOLDER defaults to $LOCALAPPDATA/vexul-cloud.
# After `up` the folder holds `address` (the server's https origin), `publishable_key` and
# `trust.pem` (its CA and certificate): what a program build of this shop is given.
# VEXUL_CLOUD_LISTEN (default 127.0.0.1) and VEXUL_CLOUD_HOSTS (extra names of this computer,
# separated by commas) let the other computers of the shop reach it; VEXUL_CLOUD_PORT (54321).
set -euo pipefail
command="$1"
shift
if [ "$command" = up ]; then
  cloud="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  shift
fi
default_folder="${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}/vexul-cloud"
folder="${1:-$default_folder}"
bin=/usr/lib/postgresql/15/bin

# PostgreSQL does not run as root: then the cluster and the server run as `postgres`, which must
# reach the folder. Root's home is closed to other users, so its server folder lives in
# /var/lib/vexul-cloud unless a folder that user can reach is given.
as=()
owner="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  as=(runuser -u postgres --)
  if [ -z "${1:-}" ]; then
    mkdir -p "$(dirname "$folder")"
    if ! runuser -u postgres -- test -x "$(dirname "$folder")" 2>/dev/null; then folder=/var/lib/vexul-cloud; fi
  fi
fi
mkdir -p "$folder"
chmod 0700 "$folder"
[ "$owner" = "$(id -un)" ] || chown "$owner" "$folder"
folder="$(cd "$folder" && pwd)"
# A checkout in a folder closed to other users (root's home, a 0700 temporary folder): `postgres`
# cannot run the built server there, so it runs a copy kept in the server folder, laid out as an
# installed one (bin/ beside share/vexul-cloud/sql/, where it finds its migrations), made anew on
# each start.
if [ "$command" = up ] && [ "${#as[@]}" -gt 0 ] && ! "${as[@]}" test -x "$cloud" 2>/dev/null; then
  sql="$(cd "$(dirname "${BASH_SOURCE[0]}")/../server/sql" && pwd)"
  program="$folder/program"
  rm -rf "$program"
  mkdir -p "$program/bin" "$program/share/vexul-cloud"
  cp "$cloud" "$program/bin/vexul-cloud"
  cp -R "$sql" "$program/share/vexul-cloud/sql"
  chmod -R a+rX,go-w "$program"
  cloud="$program/bin/vexul-cloud"
fi
cluster="$folder/postgresql"
socket="$folder/socket"
config="$folder/cloud.json"
pidfile="$folder/vexul-cloud.pid"

server_running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

if [ "$command" = down ]; then
  if server_running; then kill "$(cat "$pidfile")" && rm -f "$pidfile"; fi
  [ -f "$cluster/postmaster.pid" ] && "${as[@]}" "$bin/pg_ctl" -D "$cluster" -w stop >/dev/null
  echo "local-cloud: stopped"
  exit 0
fi
[ "$command" = up ] || { echo "usage: $0 up VEXUL_CLOUD [FOLDER] | down [FOLDER]" >&2; exit 2; }

if [ ! -f "$cluster/PG_VERSION" ]; then
  "${as[@]}" mkdir -p "$cluster" "$socket"
  "${as[@]}" "$bin/initdb" -D "$cluster" -U "$owner" -A peer -E UTF8 --locale=C.UTF-8 >/dev/null
  echo "local-cloud: cluster made in $cluster"
fi
# The server logs in as `authenticator`, a role with no rights of its own (the migration step makes
# it): peer authentication maps the cluster's user to it, on this socket only. A cluster made
# before is given the same lines.
hba_changed=false
if ! "${as[@]}" grep -q '^vexul_front ' "$cluster/pg_ident.conf"; then
  "${as[@]}" sh -c "printf 'vexul_front %s authenticator\n' '$owner' >> '$cluster/pg_ident.conf'"
  hba_changed=true
fi
if ! "${as[@]}" grep -q 'map=vexul_front' "$cluster/pg_hba.conf"; then
  "${as[@]}" sh -c "umask 077; { printf 'local vexul authenticator peer map=vexul_front\n'; cat '$cluster/pg_hba.conf'; } \
    > '$cluster/pg_hba.conf.new' && mv '$cluster/pg_hba.conf.new' '$cluster/pg_hba.conf'"
  hba_changed=true
fi
if "${as[@]}" "$bin/pg_ctl" -D "$cluster" status >/dev/null 2>&1 && $hba_changed; then
  "${as[@]}" "$bin/pg_ctl" -D "$cluster" reload >/dev/null
fi
if ! "${as[@]}" "$bin/pg_ctl" -D "$cluster" status >/dev/null 2>&1; then
  # Only its own socket, in a folder only its user reaches: no TCP port is opened.
  "${as[@]}" "$bin/pg_ctl" -D "$cluster" -l "$folder/postgresql.log" -w \
    -o "-k $socket -c listen_addresses=''" start >/dev/null
fi
"${as[@]}" psql -X -q -h "$socket" -U "$owner" -d postgres -tAc "select 1 from pg_database where datname = 'vexul'" |
  grep -q 1 || "${as[@]}" createdb -h "$socket" -U "$owner" vexul

first_run=false
if [ ! -f "$config" ]; then
  first_run=true
  init=(init --config "$config" --database "host=$socket dbname=vexul user=$owner" --port "${VEXUL_CLOUD_PORT:-54321}")
  IFS=, read -ra hosts <<<"${VEXUL_CLOUD_HOSTS:-}"
  for h in 127.0.0.1 localhost "${hosts[@]}"; do [ -n "$h" ] && init+=(--host "$h"); done
  "${as[@]}" "$cloud" "${init[@]}" >/dev/null
  if [ -n "${VEXUL_CLOUD_LISTEN:-}" ]; then
    "${as[@]}" python3 - "$config" "$VEXUL_CLOUD_LISTEN" <<'PY'
import json, sys
path, listen = sys.argv[1], sys.argv[2]
doc = json.load(open(path))
doc["listen_address"] = listen
# The run command's server confirms its sign-ups at once wherever it listens, as it always has; a
# shop's server open to a network leaves this out (server/README.md).
doc.setdefault("auto_confirm", True)
json.dump(doc, open(path, "w"), indent=2)
PY
  fi
fi
"${as[@]}" "$cloud" migrate --config "$config" >/dev/null

if [ ! -f "$folder/demo-store" ]; then
  created="$("${as[@]}" "$cloud" create-store --config "$config" --name "Loja de demonstração" \
    --email "${VEXUL_DEMO_EMAIL:-admin@loja-demonstracao.local}")"
  store="$(sed -n 's/^store: //p' <<<"$created")"
  "${as[@]}" psql -X -q -v ON_ERROR_STOP=1 -h "$socket" -U "$owner" -d vexul \
    -c "select vexul_private.seed_demo_catalog('$store'::uuid)" >/dev/null
  "${as[@]}" sh -c "umask 077; printf '%s\n' '$store' > '$folder/demo-store'"
  # The server's own lines name the administrator and the password in its words; the shop's
  # owner reads them in the program's.
  printf '\n==== Loja de demonstração: entre com\n%s\n(a senha aparece só agora; guarde-a)\n\n' \
    "$(sed -n -e 's/^administrator: \([^ ]*\).*/e-mail: \1/p' -e 's/^password: /senha: /p' <<<"$created")"
fi

if ! server_running; then
  "${as[@]}" sh -c "umask 077; exec setsid '$cloud' serve --config '$config' >>'$folder/vexul-cloud.log' 2>&1 </dev/null & echo \$! > '$pidfile'"
fi
# Its address as the server reckons it: the setting, or its first host name and its own port (a
# later run may not be given the port the first was).
url="$("${as[@]}" python3 - "$config" 2>/dev/null <<'PY' || true
import json, sys
doc = json.load(open(sys.argv[1]))
hosts = doc.get("host_names") or ["127.0.0.1"]
print((doc.get("public_url") or "https://%s:%d" % (hosts[0], doc["port"])).rstrip("/"))
PY
)"
[ -n "$url" ] || url="https://127.0.0.1:${VEXUL_CLOUD_PORT:-54321}"
# The program's build trusts the CA, and the web view the certificate itself, for this host only.
"${as[@]}" sh -c "umask 022; cat '$folder/tls/ca.crt' '$folder/tls/server.crt' > '$folder/trust.pem'; printf '%s\n' '$url' > '$folder/address'"
answered=false
for _ in $(seq 1 100); do
  if curl -s -o /dev/null --cacert "$folder/trust.pem" "$url/auth/v1/health" 2>/dev/null; then answered=true; break; fi
  server_running || { echo "local-cloud: vexul-cloud did not start; see $folder/vexul-cloud.log" >&2; exit 1; }
  sleep 0.1
done
$answered || { echo "local-cloud: vexul-cloud does not answer on $url; see $folder/vexul-cloud.log" >&2; exit 1; }
echo "local-cloud: serving on $url (folder $folder)"
$first_run && echo "local-cloud: first run done"
exit 0
