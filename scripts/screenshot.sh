#!/usr/bin/env bash
# Renders the real window to docs/window.png (offscreen, no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target window-shot
mkdir -p docs
# A keyring of its own answers the password lookup, as on a desktop; without one the log would say so.
QT_QPA_PLATFORM=offscreen bash scripts/with-keyring.sh build/tools/window-shot docs/window.png
echo "docs/window.png written"
