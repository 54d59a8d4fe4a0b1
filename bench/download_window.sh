#!/usr/bin/env bash
# The page's work during a download, in the real window with software rendering under
# Xvfb: the fake archive on loopback serves a package of MIB MiB (1 GiB by default),
# each answer capped at CAP_MB_S (10) as a member's line would be, fetched first by the engine alone (engine_fetch, as bench/download.sh runs it) and then
# by the test build in its window, signed in, once with the Downloads drawer closed and
# once with it open. Prints the wall time, the CPU seconds and the mean share of a core
# of the client's process, its web processes and its network process for each, beside
# the engine's own figure, and the window's processes (web and network) against the
# target of at most 0.1 of a core. Nothing is judged: the figures are printed.
#
#   bench/download_window.sh [MIB]      (BUILD=... for another test build, default build/test;
#                                        WORKDIR=... for where the package is written)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/window.sh
window_build quellmoor download_bench engine_fetch
[ -d tests/server/node_modules ] || (cd tests/server && npm ci --silent)
QUELLMOOR_BINARY="$client" tests/e2e/with-display.sh \
  node bench/download_window.mjs "$build/tests/support/engine_fetch" "$build/bench/download_bench" "${1:-1024}" "${CAP_MB_S:-10}"
