#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native (CTest) and interface
# (Vitest). Window tests run under a virtual X display. The tree is also compiled with clang,
# syntax only, so that the sanitizer and fuzz builds keep building.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# Line tables only (-g1): backtraces keep their files and lines, and compiling takes far less time.
# The test binaries' own files are not optimized (-O0): they were most of the build's time, and the
# product's libraries they drive keep -O2.
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DVEXUL_TEST_CODE_FLAGS=-O0 \
  -DVEXUL_BUILD_TESTS=ON -DVEXUL_BUILD_BENCHMARKS=ON -DVEXUL_TEST_BUILD=ON

# Each step runs even when an earlier one failed. The last lines name the steps that failed and
# repeat the end of their output, so a log kept only by its tail still says what went wrong.
logs="$root/build/test/step-logs"
mkdir -p "$logs"
failed=()
step() {
  local name="$1"
  shift
  if ! "$@" 2>&1 | tee "$logs/$name.log"; then failed+=("$name"); fi
}
step check-format bash "$root/scripts/check-format.sh"
step clang-check bash "$root/scripts/clang-check.sh" "$root/build/test"
step npm-test bash -c 'cd "$1/ui" && npm test' _ "$root"
step ctest bash -c 'cd "$1/build/test" && xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600' _ "$root"
if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    printf '\n==== test.sh: %s failed; the end of its output:\n' "$name"
    tail -n 60 "$logs/$name.log"
  done
  printf 'test.sh: failed: %s\n' "${failed[*]}"
  exit 1
fi
echo "test.sh: every step passed"
