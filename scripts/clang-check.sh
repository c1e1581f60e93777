#!/usr/bin/env bash
# Compiles every file of a configured build folder once more with clang, syntax only, so that the
# tree keeps building with the compiler of the sanitizer and fuzz builds (scripts/sanitize.sh,
# scripts/fuzz.sh): the two compilers part in places, such as a lambda that captures a structured
# binding, taken by GCC and refused by clang 14. Fails when any file fails; warnings are shown.
#
#   bash scripts/clang-check.sh build/test
#
# JOBS sets the parallelism (default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="${1:?usage: clang-check.sh <build folder>}"
bash "$root/scripts/install-deps.sh" clang
exec node "$root/scripts/clang-check.mjs" "$folder" "${JOBS:-$(nproc)}"
