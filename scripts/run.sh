#!/usr/bin/env bash
# Installs what is missing, builds, and starts the work-report program on the real screen.
# Without a display it builds, then says how to start it under a virtual one and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VARURU_TESTS=OFF bash scripts/build.sh release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "ovaret: no display. Start the program under a virtual screen with:"
  echo "  xvfb-run -a bash scripts/run.sh"
  exit 1
fi
exec build/release/app/ovaret "$@"
