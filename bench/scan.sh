#!/usr/bin/env bash
# Scan benchmark: generates a library of 2,000 game folders (a few executables within
# depth 3 and about 50 small files each; kept in WORKDIR for later runs), then scans it
# with scan_for_import and, in the same run, with `find -maxdepth 4 -iname '*.exe'` plus
# `du -sb` over the game folders. Prints the median wall time of each and the ratio.
#
#   bench/scan.sh [GAMES] [ROUNDS]      (WORKDIR=... to put the tree elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/tree.sh
bench_tree scan_bench
"$build/bench/scan_bench" run "${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-scan-bench}" "${1:-2000}" "${2:-5}"
