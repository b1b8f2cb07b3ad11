#!/usr/bin/env bash
# Installs what is missing, builds the optimised program, libraries and benchmarks, then builds
# and runs every unit test in the AddressSanitizer/UBSan build (where any report fails its
# test), runs the main form's screenshot test once more on an X screen under xvfb-run, then
# builds and briefly runs the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Each phase ends with its wall and CPU time, to see where a slow run spends it.
TIMEFORMAT='== %R s wall, %U s user, %S s sys'
echo "== release build (program, libraries, benchmarks)"
time VARURU_TESTS=OFF bash scripts/build.sh release
echo "== sanitize build"
time bash scripts/build.sh sanitize
echo "== sanitize tests"
time ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs" --timeout 600
echo "== the main form on an X screen (xvfb-run): build/screenshots/daily-confirmed.png"
time (cd build/sanitize && LSAN_OPTIONS=suppressions="$PWD/../../scripts/xvfb-lsan.supp" \
  xvfb-run -a env QT_QPA_PLATFORM=xcb app/app_qt_tests)
echo "== fuzz targets (short run)"
time bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
