#!/usr/bin/env bash
# Save benchmark: generates a save folder of FILES files of about 100 KiB (2,000 by
# default: about 200 MiB, half of it compressible; kept in WORKDIR for later runs), then
# takes our snapshot, packing and restore against sha256sum over the same files,
# `zip -6 -r` and `unzip` on the same input in the same run. Prints wall time, CPU
# seconds and peak memory of each, and our time divided by theirs.
#
#   bench/save.sh [FILES]      (WORKDIR=... to keep the folder elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/tree.sh
bench_tree save_bench
"$build/bench/save_bench" run "${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-save-bench}" "${1:-2000}"
