#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it, with the shop's own cloud on this
# computer (scripts/local-cloud.sh): a private PostgreSQL cluster and vexul-cloud, started when not
# running, and on the first run a demonstration store whose sign-in is printed.
#
# A second instance uses that server instead of starting one, given its address, publishable key
# and trust file (the files `address`, `publishable_key` and `trust.pem` of the server's folder,
# printed at start):
#   VEXUL_CLOUD_ADDRESS=<address> VEXUL_CLOUD_KEY=<publishable_key> VEXUL_CLOUD_TRUST=<trust.pem> \
#   bash scripts/run.sh
# On the same computer with a LOCALAPPDATA of its own; on another computer with a copy of
# `trust.pem` and the address https://<server>:54321 (the server's computer started with
# VEXUL_CLOUD_LISTEN=0.0.0.0 VEXUL_CLOUD_HOSTS=<server> on its first run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="$root/build/release"
options=(-DCMAKE_BUILD_TYPE=Release -DVEXUL_BUILD_TESTS=OFF -DVEXUL_BUILD_BENCHMARKS=OFF -DVEXUL_TEST_BUILD=OFF)
# The program keeps its data under LOCALAPPDATA, as on Windows; give it the XDG data folder.
export LOCALAPPDATA="${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}"

if [ -z "${VEXUL_CLOUD_ADDRESS:-}" ]; then
  bash "$root/scripts/build.sh" "$build" "${options[@]}" -- vexul-cloud
  folder_line="$(bash "$root/scripts/local-cloud.sh" up "$build/server/vexul-cloud" | tee /dev/stderr | sed -n 's/.*(folder \(.*\))$/\1/p')"
  folder="${folder_line:?local-cloud did not say where its folder is}"
  VEXUL_CLOUD_ADDRESS="$(cat "$folder/address")"
  VEXUL_CLOUD_KEY="$(cat "$folder/publishable_key")"
  VEXUL_CLOUD_TRUST="$folder/trust.pem"
fi
: "${VEXUL_CLOUD_KEY:?VEXUL_CLOUD_KEY is needed with VEXUL_CLOUD_ADDRESS}"
: "${VEXUL_CLOUD_TRUST:?VEXUL_CLOUD_TRUST is needed with VEXUL_CLOUD_ADDRESS}"
# The shop's server is also its central service and its update endpoint (which answers "no update"
# until its operator publishes one; the key that checks a package is the build's own setting).
bash "$root/scripts/build.sh" "$build" "${options[@]}" "-DVEXUL_CLOUD_BASE_URL=$VEXUL_CLOUD_ADDRESS" \
  "-DVEXUL_CLOUD_PUBLISHABLE_KEY=$VEXUL_CLOUD_KEY" "-DVEXUL_CENTRAL_SERVICE_URL=$VEXUL_CLOUD_ADDRESS" \
  "-DVEXUL_UPDATE_ENDPOINT_HOST=$VEXUL_CLOUD_ADDRESS" \
  "-DVEXUL_CLOUD_CA_FILE=$(cd "$(dirname "$VEXUL_CLOUD_TRUST")" && pwd)/$(basename "$VEXUL_CLOUD_TRUST")"
exec "$build/vexul" "$@"
