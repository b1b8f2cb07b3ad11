#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need.
# Skips apt entirely when every package is already present; as root it calls apt-get,
# otherwise sudo; with packages missing and neither available it names them and stops.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config zlib1g-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev qt6-translations-l10n
  fonts-ipafont-gothic xvfb xauth
  # fuzzing and benchmark yardsticks only; lld links clang's builds in a fraction of the time
  clang libclang-rt-14-dev lld libsqlite3-dev libssl-dev sqlite3
  # independent readers of the grid's clipboard (X clipboard) and RTF export tests only
  xclip libreoffice-writer-nogui
  # the screen layer's test of a whole-screen capture (xwd), and the X client library it uses
  x11-apps libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "setup: these packages are missing and there is no root or sudo to install them:" >&2
  echo "  ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
