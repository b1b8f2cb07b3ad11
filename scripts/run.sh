#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VARURU_TESTS=OFF bash scripts/build.sh release
exec build/release/app/ovaret "$@"
