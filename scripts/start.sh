#!/usr/bin/env bash
# Builds the tool and starts it, with the bundled console simulator listening on 127.0.0.1:30004.
# With --second-server, a second simulator listens on 127.0.0.1:30005 and the tool gets a second
# server for it ("Zweiter", build/src/servers/Zweiter.ini, made when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
second=0
for arg in "$@"; do
  case "$arg" in
    --second-server) second=1 ;;
    *) echo "usage: $0 [--second-server]" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start this from a desktop session (or set DISPLAY, e.g. to an Xvfb)." >&2
  exit 1
fi

sim=build/tools/console-sim/console-sim
if [ -x "$sim" ]; then
  # Status and chat lines every few seconds, so that the status bar and UserChat fill as well, and
  # players who come and go, so that the players view has something to follow.
  "$sim" --port 30004 --password korvane --info-every 5000 --chat-every 7000 --player-churn 8000 &
  sim_pids=$!
  trap 'kill $sim_pids 2>/dev/null || true' EXIT
  echo "Console simulator on 127.0.0.1:30004, password: korvane"
  if [ "$second" = 1 ]; then
    "$sim" --port 30005 --password zweiter --info-every 6000 --chat-every 5000 --player-churn 11000 &
    sim_pids="$sim_pids $!"
    mkdir -p build/src/servers
    if [ ! -e build/src/servers/Zweiter.ini ]; then
      printf '[KorvaneConn]\r\nServer=127.0.0.1\r\nPort=30005\r\n' > build/src/servers/Zweiter.ini
    fi
    echo "Second console simulator on 127.0.0.1:30005, password: zweiter (server \"Zweiter\")"
  fi
fi
# Named outright: run as root, the build folder's own file would not be chosen by itself.
build/src/KorvaneCon --settings build/src/KorvaneCon.ini
