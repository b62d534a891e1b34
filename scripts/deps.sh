#!/usr/bin/env bash
# Installs the Debian packages that are missing: `deps.sh package` only what building the tool and its
# Debian package needs; `deps.sh` (or `deps.sh all`) also what the tests, the simulator's window runs and
# the package check need.
set -euo pipefail

build=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev
  libsecret-1-dev libglib2.0-dev dpkg-dev file
  libqt6sql6-sqlite qt6-charts-dev libqt6opengl6-dev
)
tests=(
  clang libclang-rt-14-dev qt6-base-private-dev
  gnome-keyring libsecret-tools dbus dbus-x11
  fonts-wine fonts-dejavu-core xvfb xauth x11-utils imagemagick xdotool
  desktop-file-utils appstream openbox lintian
  postgresql libqt6sql6-psql
)
# The screen-reader test reads the window through the accessibility bus.
tests+=(at-spi2-core)

packages=("${build[@]}")
[ "${1:-all}" = package ] || packages+=("${tests[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
