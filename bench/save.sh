#!/usr/bin/env bash
# Save benchmark: generates a save folder of 2,000 files (about 200 MiB, half of it
# compressible), then takes our snapshot, packing and restore against sha256sum over the
# same files, `zip -6 -r` and `unzip` on the same input in the same run. Prints wall
# time, CPU seconds and peak memory of each, and our time divided by theirs.
#
#   bench/save.sh            (WORKDIR=... to keep the folder elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMOOR_BUILD_WEB=OFF >/dev/null
cmake --build "$build" --target save_bench
"$build/bench/save_bench" run "${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-save-bench}"
