#!/usr/bin/env bash
# Builds the Debian package of the tool (build-package/korvane-server-tool_*.deb): the tool, its menu
# entry, icons, AppStream file and manual page, and nothing of the tests or benchmarks.
# Install it with: sudo apt-get install ./build-package/korvane-server-tool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
cmake --build build-package -j "$(nproc)"
rm -f build-package/korvane-server-tool_*.deb
(cd build-package && cpack -G DEB -B "$PWD/cpack")
mv build-package/cpack/korvane-server-tool_*.deb build-package/
echo "Package: $(ls build-package/korvane-server-tool_*.deb)"
