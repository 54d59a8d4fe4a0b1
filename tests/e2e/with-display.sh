#!/bin/sh
# Runs a program on a virtual screen of its own (1400x1000, with openbox as the
# window manager, which minimise and maximise need) and ends both afterwards.
# Xvfb chooses the display number itself (-displayfd): it takes the first one
# whose lock it can create, so any number of these may start at once, in one
# test run or in several. Usage: with-display.sh PROGRAM [ARGS...]
set -eu

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-display.XXXXXX")
xvfb=
wm=
finish() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Xvfb writes the display number once it accepts clients; reading the FIFO waits
# for exactly that, and ends empty if the server gives up first.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r display <"$work/display" || true
if [ -z "$display" ]; then
  echo "with-display: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

openbox >/dev/null 2>&1 &
wm=$!

rc=0
"$@" || rc=$?
exit "$rc"
