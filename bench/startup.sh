#!/usr/bin/env bash
# Start-up benchmark, in real windows with software rendering under Xvfb: the client's
# test build, started ROUNDS times against the fake archive with a fresh home, against a
# bare GTK window with a web view that loads the same built page (bench/startup_bare.c).
# Each start of either has a session bus and keyring of its own, which end with it.
# Prints each step's median for both and the ratio of "drawn" (the sign-in card painted)
# against the target of 1.15.
#
#   bench/startup.sh [ROUNDS]      (BUILD=... for another test build; default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/window.sh
window_build quellmoor startup_bare
tests/e2e/with-display.sh node bench/startup.mjs "$client" "$bare" "$(realpath dist)" "${1:-5}"
