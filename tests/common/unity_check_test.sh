#!/usr/bin/env bash
# The batch check on a batch of its own: two files whose file-local functions have other names
# pass; two whose file-local functions share a name with other parameters (one overload set in a
# batch) fail with the name and both files.
#
#   bash tests/common/unity_check_test.sh <project root>
set -euo pipefail
project="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
batch="$work/src/x/CMakeFiles/vexul_x.dir/Unity"
mkdir -p "$batch"
compile() {
  printf '#include "%s/a.cpp"\n#include "%s/b.cpp"\n' "$work" "$work" >"$batch/unity_0_cxx.cxx"
  g++ -std=c++20 -O2 -g1 -c "$batch/unity_0_cxx.cxx" -o "$batch/unity_0_cxx.cxx.o"
}
check() { python3 "$project/scripts/check-unity-batches.py" "$work"; }

cat >"$work/a.cpp" <<'CPP'
namespace { int twice(int v) { return 2 * v; } }
int a(int v) { return twice(v); }
CPP
cat >"$work/b.cpp" <<'CPP'
namespace { long thrice(long v) { return 3 * v; } }
long b(long v) { return thrice(v); }
CPP
compile
check >/dev/null || { echo "a batch without a shared name was refused"; check; exit 1; }

sed -i 's/thrice/twice/g' "$work/b.cpp"
compile
if out="$(check)"; then echo "a name defined by both files passed"; exit 1; fi
grep -qx 'src/x/CMakeFiles/vexul_x.dir/Unity/unity_0_cxx.cxx.o: twice is defined file-locally in a.cpp, b.cpp' <<<"$out" ||
  { echo "unexpected report: $out"; exit 1; }
echo "batch check: distinct names pass, a shared file-local name fails"
