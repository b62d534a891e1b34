#!/usr/bin/env bash
# Builds the Debian package of the tool (build/korvane-server-tool_*.deb) and checks it with lintian.
# Install it with: sudo apt-get install ./build/korvane-server-tool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# What the package's dependencies are computed with, and its checker.
extra=()
for p in dpkg-dev file lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || extra+=("$p")
done
if [ ${#extra[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${extra[@]}"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
rm -f build/korvane-server-tool_*.deb
(cd build && cpack -G DEB -B "$PWD/package")
mv build/package/korvane-server-tool_*.deb build/
deb=$(ls build/korvane-server-tool_*.deb)
# An error fails; warnings are shown.
lintian --fail-on error "$deb"
echo "Package: $deb"
