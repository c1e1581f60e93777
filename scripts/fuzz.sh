#!/usr/bin/env bash
# Runs each libFuzzer target of tests/fuzz for a while: clang, every library built with coverage
# for the fuzzer and the address and undefined-behaviour sanitizers, in build/fuzz.
#
#   bash scripts/fuzz.sh            60 seconds per target
#   bash scripts/fuzz.sh 300        five minutes per target
#   bash scripts/fuzz.sh 30 json_text relay_path
#
# New inputs go to build/fuzz/corpus/<target> (seeded from tests/fuzz/corpus/<target>), crashes
# to build/fuzz/artifacts/. An input worth keeping is copied, minimised, into the kept corpus,
# which every test run replays. JOBS sets the build parallelism.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=(json_text pdv_command command_records relay_path purchase_list); fi
jobs="${JOBS:-$(nproc)}"
folder="$root/build/fuzz"

# clang and its sanitizer runtimes are needed here only, not by the README's commands.
bash "$root/scripts/install-deps.sh" clang libclang-rt-dev

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$folder" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXUL_BUILD_TESTS=ON -DVEXUL_BUILD_BENCHMARKS=OFF -DVEXUL_FUZZ=ON \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  >/dev/null
cmake --build "$folder" --parallel "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
  work="$folder/corpus/$target"
  mkdir -p "$work" "$folder/artifacts"
  echo "fuzz: $target for ${seconds}s"
  "$folder/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$folder/artifacts/$target-" "$work" "$root/tests/fuzz/corpus/$target" || status=1
done
exit "$status"
