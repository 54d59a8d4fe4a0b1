#!/bin/sh
# Runs the credential-store smoke test against a real Secret Service: a private D-Bus
# session with gnome-keyring in a throw-away HOME, then once with no bus at all.
set -eu
bin="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME

env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "$bin" no-bus

export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf %s "smoke-test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  daemon=$!
  if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
    echo "gnome-keyring did not come up:"; cat "$HOME/keyring.log"; kill "$daemon" 2>/dev/null; exit 1
  fi
  rc=0
  "$1" session || rc=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit "$rc"' sh "$bin"
