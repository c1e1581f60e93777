#!/usr/bin/env bash
# Builds the tests with the address and undefined-behaviour sanitizers (clang) in their own build
# folder, build/sanitize, and runs them under a virtual display. Leaks that the web engine and the
# libraries below it keep for the life of the process are suppressed (scripts/sanitize.supp), and
# so is the one type check that cannot read the web engine's objects (scripts/sanitize-ubsan.supp).
#
#   bash scripts/sanitize.sh                 every test
#   bash scripts/sanitize.sh -L support      ctest options narrow the run
#
# JOBS sets the build and test parallelism (default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
folder="$root/build/sanitize"

# clang and its sanitizer runtimes are needed here only, not by the README's commands.
bash "$root/scripts/install-deps.sh" clang libclang-rt-dev

cd "$root/ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
cd "$root"

# Clang 14's check of indirect calls' function types cannot lay out its data for Boost.Asio's
# handlers ("Cannot represent a difference across sections" in the cloud's front): it is left out.
flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$folder" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXUL_BUILD_TESTS=ON -DVEXUL_BUILD_BENCHMARKS=OFF -DVEXUL_TEST_BUILD=ON \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
cmake --build "$folder" --parallel "$jobs"

# The executables that the tests start as child processes inherit these.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitize.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitize-ubsan.supp"
cd "$folder"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --parallel "$jobs" --timeout 1200 "$@"
