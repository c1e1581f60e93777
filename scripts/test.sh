#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native (CTest) and interface
# (Vitest). Window tests run under a virtual X display. The tree is also compiled with clang,
# syntax only, so that the sanitizer and fuzz builds keep building.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# Line tables only (-g1): backtraces keep their files and lines, and compiling takes far less time.
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DVEXUL_BUILD_TESTS=ON -DVEXUL_BUILD_BENCHMARKS=ON -DVEXUL_TEST_BUILD=ON

status=0
bash "$root/scripts/check-format.sh" || status=1
bash "$root/scripts/clang-check.sh" "$root/build/test" || status=1
(cd "$root/ui" && npm test) || status=1
(cd "$root/build/test" && xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=1
exit "$status"
