#!/usr/bin/env bash
# Renders the real window to docs/window.png (offscreen, no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target window-shot
mkdir -p docs
QT_QPA_PLATFORM=offscreen build/tools/window-shot docs/window.png
echo "docs/window.png written"
