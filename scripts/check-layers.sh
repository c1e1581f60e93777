#!/usr/bin/env bash
# Checks that the folders of src/ only depend downwards: every `#include "x/..."` in a file of
# src/y/ names a folder x listed at or above y's line in docs/layers.txt (the ground floor first),
# and every folder of src/ is listed there. The link graph is checked by CMake at configure time.
#
#   bash scripts/check-layers.sh [root]      root defaults to this tree
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
folders=()
for dir in src/*/; do folders+=("$(basename "$dir")"); done
{ grep -rnE --include='*.h' --include='*.cpp' '^#include "[a-z_]+/' src || true; } | awk -v folders="${folders[*]}" '
  FILENAME == "docs/layers.txt" { if ($0 ~ /^[a-z_]+$/) rank[$0] = n++; next }
  {
    split($0, where, ":")
    split(where[1], path, "/")
    folder = path[2]
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/\/.*/, "", target)
    if (!(target in rank)) {
      print "check-layers: " where[1] ":" where[2] " includes " target "/, a folder not listed in docs/layers.txt"; bad = 1
    } else if ((folder in rank) && rank[target] > rank[folder]) {
      print "check-layers: " where[1] ":" where[2] ": src/" folder " includes " target "/, a layer above it"; bad = 1
    }
  }
  END {
    count = split(folders, present, " ")
    for (i = 1; i <= count; i++) {
      if (!(present[i] in rank)) { print "check-layers: src/" present[i] " is not listed in docs/layers.txt"; bad = 1 }
    }
    if (!bad) print "check-layers: every include of src/ points down"
    exit bad
  }' docs/layers.txt -
