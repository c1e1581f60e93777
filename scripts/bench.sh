#!/usr/bin/env bash
# Installs what is missing and builds the benchmarks of bench/ into build/test/bench/, beside the
# test build whose product libraries they measure (the test command does not build them). They are
# run by hand: see the README, "Benchmarks".
#
#   bash scripts/bench.sh                          every benchmark
#   bash scripts/bench.sh command_channel_bench    the ones named
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(bench/all)
bash "$root/scripts/test-build.sh" -DVEXUL_BUILD_BENCHMARKS=ON -- "${targets[@]}"
