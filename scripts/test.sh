#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in the optimised build and in
# the AddressSanitizer/UBSan build, where any report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for kind in release sanitize; do
  echo "== $kind build"
  bash scripts/build.sh "$kind"
  echo "== $kind tests"
  ctest --test-dir "build/$kind" --output-on-failure --parallel "$jobs" --timeout 600
done
echo "== fuzz targets (short run)"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
