#!/usr/bin/env bash
# Game-list benchmark, in the real window with software rendering under Xvfb: the time
# from pressing the Library tab to its first painted cards with 40 and with 200 games in
# the library (the first press asks the archive, later ones draw from the cache), and the
# size of the front end's script and style sheet. Prints medians and the 200/40 ratios.
#
#   bench/lists.sh [ROUNDS]      (BUILD=... for another test build; default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/window.sh
window_bench bench/lists.mjs "${1:-9}"
