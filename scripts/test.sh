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
# One CTest test per test suite (cmake/VaruruTargets.cmake); a failing suite's whole log is
# shown, where gtest names each case before it runs. Each test program writes gtest's report
# of the cases it ran; their sum is checked against the cases the programs list.
rm -rf build/sanitize/gtest-results
status=0
time ctest --test-dir build/sanitize --output-on-failure --test-output-size-failed 16000000 \
  --parallel "$jobs" --timeout 600 || status=$?
listed=$(cat $(find build/sanitize -name '*.cases') | awk '{ n += $1 } END { print n + 0 }')
ran=$( (find build/sanitize/gtest-results -name '*.json' -print0 | xargs -0r cat) |
  grep -c '"status": "RUN"' || true)
echo "== test cases run: $ran of $listed listed"
[ "$status" -eq 0 ] || exit "$status"
if [ "$ran" -ne "$listed" ]; then
  echo "sanitize tests: $((listed - ran)) listed test cases did not run" >&2
  exit 1
fi
echo "== the main form on an X screen (xvfb-run): build/screenshots/daily-confirmed.png"
# -noreset: each test makes its own application; a server resetting between them can refuse
# the next connection.
time (cd build/sanitize && LSAN_OPTIONS=suppressions="$PWD/../../scripts/xvfb-lsan.supp" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" env QT_QPA_PLATFORM=xcb app/app_qt_tests)
echo "== fuzz targets (short run)"
# Unoptimised: the short pass compiles sooner (scripts/fuzz.sh on its own builds with -O1).
time env VARURU_FUZZ_OPT="${VARURU_FUZZ_OPT:--O0}" bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
