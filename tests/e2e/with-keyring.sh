#!/bin/sh
# Runs a program in a private D-Bus session with an unlocked gnome-keyring, so the
# client's sign-in is kept in a real Secret Service without any prompt. HOME must be
# a throw-away folder. Usage: with-keyring.sh PROGRAM [ARGS...]
set -eu
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf %s "throw-away-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  daemon=$!
  gdbus wait --session --timeout 10 org.freedesktop.secrets || { cat "$HOME/keyring.log"; exit 1; }
  "$@"
  rc=$?
  kill "$daemon" 2>/dev/null || true
  exit "$rc"' sh "$@"
