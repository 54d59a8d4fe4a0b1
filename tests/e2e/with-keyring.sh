#!/bin/sh
# Runs a program in a private D-Bus session with an unlocked gnome-keyring, so the
# client's sign-in is kept in a real Secret Service without any prompt. HOME must be
# a throw-away folder. Usage: with-keyring.sh PROGRAM [ARGS...]
#
# The bus and the services it starts (the accessibility bus among them) write their
# notices to a log of their own: they write a line in pieces, and a piece landing in
# the middle of the program's output would break the lines tests read from it. The
# program keeps the caller's standard error through descriptor 3.
set -eu
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
exec 3>&2
exec dbus-run-session -- sh -c '
  printf %s "throw-away-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  daemon=$!
  gdbus wait --session --timeout 10 org.freedesktop.secrets || { cat "$HOME/keyring.log" >&3; exit 1; }
  rc=0
  "$@" 2>&3 3>&- || rc=$?
  kill "$daemon" 2>/dev/null || true
  exit "$rc"' sh "$@" 2>>"$HOME/session-bus.log"
