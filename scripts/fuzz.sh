#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets with clang and runs each for a short while
# (default 20 s). Skipped, with a note, when clang is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed; fuzz targets skipped"
  exit 0
fi
dir=build/fuzz
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Without debug information: the sanitizers' reports still name functions and the build costs
# far less; the fuzz targets alone are built, with the libraries they link, in unity batches as
# scripts/build.sh does. VARURU_FUZZ_OPT sets the optimisation: -O1 (the default) runs more
# inputs a second for a long campaign; the test run's short pass asks for -O0, which with lld
# built them in about half the time. A tree built with another one is configured again.
opt=${VARURU_FUZZ_OPT:--O1}
built=$(sed -n 's/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$dir/build.ninja" ] || [ "$built" != "$opt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
    -DVARURU_FUZZ=ON -DVARURU_BENCH=OFF -DVARURU_TESTS=OFF -DVARURU_UNITY_BUILD="${VARURU_UNITY_BUILD:-ON}"
fi
cmake --build "$dir" --target fuzz_all --parallel "$(nproc)"
shopt -s nullglob
# One target per core at a time: each still gets its whole time, and the short run of every
# target takes a fraction of the wall time on a machine with several cores.
run_one() {
  local t=$1 seconds=$2 name corpus
  name=$(basename "$t")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/seeds/${name#fuzz_}" ] && seeds=("fuzz/seeds/${name#fuzz_}")
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" \
    "${seeds[@]}" >"build/fuzz/logs/$name.log" 2>&1
}
export -f run_one
mkdir -p "$dir/logs"
targets=()
for t in "$dir"/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$t"); done
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds" \
  || status=$?
for t in "${targets[@]}"; do
  name=$(basename "$t")
  echo "== $name (${seconds}s)"
  tail -n 3 "$dir/logs/$name.log"
done
exit "$status"
