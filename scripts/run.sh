#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release \
  -DVEXUL_BUILD_TESTS=OFF -DVEXUL_BUILD_BENCHMARKS=OFF -DVEXUL_TEST_BUILD=OFF
# The program keeps its data under LOCALAPPDATA, as on Windows; give it the XDG data folder.
export LOCALAPPDATA="${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}"
exec "$root/build/release/vexul" "$@"
