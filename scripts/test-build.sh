#!/usr/bin/env bash
# Configures and builds the test build, build/test, as scripts/test.sh and scripts/bench.sh share it:
# scripts/test-build.sh [cmake options...] [-- targets...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Line tables only (-g1): backtraces keep their files and lines, and compiling takes far less time.
# The test binaries' own files are not optimized (-O0): they were most of the build's time, and the
# product's libraries they drive keep -O2, which the benchmarks measure.
exec bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DVEXUL_TEST_CODE_FLAGS=-O0 \
  -DVEXUL_BUILD_TESTS=ON -DVEXUL_TEST_BUILD=ON "$@"
