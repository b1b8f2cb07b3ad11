#!/usr/bin/env bash
# Installs what is missing, builds the work-report program (and the libraries it links, none of
# the benchmarks or tests), and starts it on the real screen.
# Without a display it builds, then says how to start it under a virtual one and ends.
# The package check and the build are skipped when the program is there and no file or folder
# of the checkout (outside build/ and .git/) is newer than the stamp of the last build made
# here; the stamp carries the time that build began, so a file changed during it still counts.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/release/app/ovaret
stamp=build/release/.run-stamp
changed() {
  [ -x "$program" ] && [ -f "$stamp" ] || return 0
  [ -n "$(find . \( -path ./build -o -path ./.git \) -prune -o -newer "$stamp" -print -quit)" ]
}
if changed; then
  mkdir -p build/release
  began=$(mktemp build/release/.run-stamp.XXXXXX)
  trap 'rm -f "$began"' EXIT
  bash scripts/setup.sh
  # The program and the libraries it links, not the benchmarks and tests of the tree.
  VARURU_TESTS=OFF bash scripts/build.sh release ovaret
  mv -f "$began" "$stamp"
  trap - EXIT
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "ovaret: no display. Start the program under a virtual screen with:"
  echo "  xvfb-run -a bash scripts/run.sh"
  echo "Nobody sees that screen, and a first start waits there on its question where the database"
  echo "is: README.md, \"Watching and driving the program without a display\", says what to do."
  exit 1
fi
exec "$program" "$@"
