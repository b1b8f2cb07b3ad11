#!/usr/bin/env bash
# build.sh [release|sanitize] [target...]: configures and builds one build tree under build/:
# everything, or only the targets named and what they need (scripts/run.sh names the program).
#   release   optimised: the program, the libraries, the benchmarks and (unless
#             VARURU_TESTS=OFF) the unit tests
#   sanitize  AddressSanitizer and UBSan, with the unit tests, compiled by clang: it compiles the
#             instrumented tree in about half GCC's time (the program itself is GCC's)
# The optimised tree has no debug information unless VARURU_DEBUG_INFO=ON (for profiling with
# line numbers): -g costs about a third of its compile time, and neither the program's users
# nor the test run read it.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift $(( $# > 0 ? 1 : 0 ))
tests=${VARURU_TESTS:-ON}
debug=
[ "${VARURU_DEBUG_INFO:-OFF}" = ON ] && debug=-g
case "$kind" in
  release)  dir=build/release;  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $debug -DNDEBUG"
                                       -DVARURU_TESTS="$tests") ;;
  sanitize) dir=build/sanitize; flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                                       -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVARURU_SANITIZE=ON
                                       -DVARURU_BENCH=OFF -DVARURU_TESTS=ON) ;;
  *) echo "build.sh: unknown build kind '$kind' (release or sanitize)" >&2; exit 2 ;;
esac
# Sources compile in batches (a unity build, cmake/VaruruUnity.cmake): about half the compile
# time from cold. VARURU_UNITY_BUILD=OFF compiles each source on its own, as an editor's
# incremental build may prefer.
unity=${VARURU_UNITY_BUILD:-ON}
flags+=(-DVARURU_UNITY_BUILD="$unity")
# Object files are shared between checkouts of the same tree through ccache: paths are hashed
# relative to the checkout, so a fresh clone reuses what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null
if [ $# -gt 0 ]; then
  cmake --build "$dir" --parallel "$(nproc)" --target "$@"
else
  cmake --build "$dir" --parallel "$(nproc)"
fi
