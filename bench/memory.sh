#!/usr/bin/env bash
# Memory benchmark, in the real window with software rendering under Xvfb: the test
# build signs in to the fake archive and walks every screen WALKS times (each tab with
# its list scrolled to the end, a game's drawer with its media viewer, the downloads,
# import and profile drawers, every settings section). After each walk it prints the
# resident memory of the client's processes (the client and its web processes); the
# second and later walks must not grow it by more than 5 % each. Beside it, the same
# processes with each shared page counted once (proportional set size).
#
#   bench/memory.sh [WALKS]      (BUILD=... for another test build; default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/window.sh
window_bench bench/memory.mjs "${1:-3}"
