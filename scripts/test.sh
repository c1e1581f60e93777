#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native (CTest) and interface
# (Vitest). Window tests run under a virtual X display. The benchmarks are built by
# scripts/bench.sh into the same folder, and the clang build by scripts/sanitize.sh and
# scripts/fuzz.sh (or, syntax only, scripts/clang-check.sh): neither is needed to pass the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/test-build.sh" -DVEXUL_BUILD_BENCHMARKS=OFF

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
step npm-test bash -c 'cd "$1/ui" && npm test' _ "$root"
# The native tests' files go to a memory file system where it and the memory have room (the
# power-cut test's images of the store take some 4.3 GB at once): the fsyncs of the tests' many
# stores then wait for no disk, which was a tenth of the tests' time. Open to every user, as /tmp
# is, for the PostgreSQL clusters that run as another user.
tests_tmp="${TMPDIR:-/tmp}"
shm_free_kib="$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')"
memory_free_kib="$(awk '$1 == "MemAvailable:" {print $2}' /proc/meminfo)"
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "${shm_free_kib:-0}" -ge 8388608 ] &&
  [ "${memory_free_kib:-0}" -ge 12582912 ]; then
  tests_tmp="$(mktemp -d /dev/shm/vexul-tests.XXXXXX)"
  chmod 1777 "$tests_tmp"
  trap 'rm -rf "$tests_tmp"' EXIT
fi
step ctest bash -c 'cd "$1/build/test" && TMPDIR="$2" xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600' _ "$root" "$tests_tmp"
if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    printf '\n==== test.sh: %s failed; the end of its output:\n' "$name"
    tail -n 60 "$logs/$name.log"
  done
  printf 'test.sh: failed: %s\n' "${failed[*]}"
  exit 1
fi
echo "test.sh: every step passed"
