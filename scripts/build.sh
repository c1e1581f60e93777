#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <folder> [cmake options...] [-- targets...]
# (every target when none is named).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$1"
shift
options=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cd "$root/ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
cd "$root"
cmake -S . -B "$folder" -G Ninja "${options[@]}"
cmake --build "$folder" --parallel "$(nproc)" "${targets[@]}"
