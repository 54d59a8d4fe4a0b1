#!/usr/bin/env bash
# Memory benchmark, in the real window with software rendering under Xvfb: the test
# build signs in to the fake archive and walks every screen WALKS times (each tab with
# its list scrolled to the end, a game's drawer with its media viewer, the downloads,
# import and profile drawers, every settings section). After each walk, once the
# processes are at rest, it prints the resident memory of the client's processes (the
# client and its web processes), and beside it the same with each shared page counted
# once (proportional set size). The last walk may hold at most 2 % more than the second;
# more fails the run (with fewer than three walks the rule is not checked). After the
# first and the last walk a full collection through the web inspector shows how much
# was garbage and what the JavaScript heap still holds.
#
#   bench/memory.sh [WALKS]      (default 8; BUILD=... for another test build; default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/window.sh
window_bench bench/memory.mjs "${1:-8}"
