#!/usr/bin/env bash
# Start-up benchmark, in real windows with software rendering under Xvfb: the client's
# test build, started ROUNDS times against the fake archive with a fresh home, against a
# bare GTK window with a web view that loads the same built page (bench/startup_bare.c).
# Prints each step's median for both and the ratio of "drawn" (the sign-in card painted)
# against the target of 1.15.
#
#   bench/startup.sh [ROUNDS]      (BUILD=... for another test build; default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/test}
cmake --build "$build" --target quellmoor startup_bare >/dev/null
binary=$(find "$build" -name quellmoor -type f -perm -u+x | head -n 1)
bare=$(find "$build" -name startup_bare -type f -perm -u+x | head -n 1)
QM_ARGS="$(realpath "$binary") $(realpath "$bare") $(realpath dist) ${1:-5}" \
  xvfb-run -a -s '-screen 0 1400x1000x24' sh -c 'openbox >/dev/null 2>&1 & exec node bench/startup.mjs $QM_ARGS'
