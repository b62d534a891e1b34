#!/usr/bin/env bash
# Builds the tool and starts it, with the bundled console simulator listening on 127.0.0.1:30004.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start this from a desktop session (or set DISPLAY, e.g. to an Xvfb)." >&2
  exit 1
fi

sim=build/tools/console-sim/console-sim
if [ -x "$sim" ]; then
  # Status and chat lines every few seconds, so that the status bar and UserChat fill as well.
  "$sim" --port 30004 --password korvane --info-every 5000 --chat-every 7000 &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
  echo "Console simulator on 127.0.0.1:30004, password: korvane"
fi
build/src/KorvaneCon
