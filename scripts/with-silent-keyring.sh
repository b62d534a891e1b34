#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service never answers: a gnome-keyring
# that owns the service name and is then stopped (SIGSTOP), as a hung keyring daemon behaves.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
  set -euo pipefail
  gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
  keyring=$!
  trap "kill -CONT $keyring 2>/dev/null; kill $keyring 2>/dev/null; wait $keyring 2>/dev/null || true" EXIT
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      kill -STOP "$keyring"
      "$@"
      exit $?
    fi
    sleep 0.1
  done
  echo "with-silent-keyring: gnome-keyring did not come up" >&2
  exit 1' silent-keyring-session "$@"
