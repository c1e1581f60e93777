#!/usr/bin/env bash
# The layering check on a small tree of its own: an include that points down passes, one that
# points up, or into a folder the list does not name, fails with its line.
#
#   bash tests/common/layer_check_test.sh <project root>
set -euo pipefail
project="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs" "$work/src/access" "$work/src/sync"
cp "$project/docs/layers.txt" "$work/docs/"
check() { bash "$project/scripts/check-layers.sh" "$work"; }

printf '#include "access/session.h"\n' >"$work/src/sync/run.cpp"
printf '#pragma once\n' >"$work/src/access/session.h"
check >/dev/null || { echo "a downward include was refused"; exit 1; }

printf '#include "sync/run.h"\n' >>"$work/src/access/session.h"
if out="$(check)"; then echo "an upward include passed"; exit 1; fi
grep -qx 'check-layers: src/access/session.h:2: src/access includes sync/, a layer above it' <<<"$out" ||
  { echo "unexpected report: $out"; exit 1; }

printf '#pragma once\n' >"$work/src/access/session.h"
mkdir -p "$work/src/unlisted"
if out="$(check)"; then echo "a folder missing from the list passed"; exit 1; fi
grep -qx 'check-layers: src/unlisted is not listed in docs/layers.txt' <<<"$out" ||
  { echo "unexpected report: $out"; exit 1; }
echo "layer check: down passes, up and unlisted fail"
