#!/usr/bin/env bash
# Checks that the tree is formatted: clang-format for C++, Prettier for the interface.
# `scripts/check-format.sh --fix` rewrites the files instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t sources < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' 'server/*.cpp' 'server/*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  (cd ui && npm run --silent format)
else
  clang-format --dry-run -Werror "${sources[@]}"
  (cd ui && npm run --silent format:check)
fi
