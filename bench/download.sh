#!/usr/bin/env bash
# Download benchmark: generates a package of random bytes (1 GiB by default) with
# 10 MiB chunk hashes, serves it with nginx on loopback, and downloads it with our
# engine (the queue runner and transfer engine without the window), with aria2c (8
# connections, 10 MiB SHA-256 pieces from a Metalink file) and with curl (one stream
# into the file), best of ROUNDS each. Prints wall time, CPU seconds and peak memory
# of each, and our time divided by each peer's.
#
#   bench/download.sh [MIB] [ROUNDS]      (WORKDIR=... to put the package elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMOOR_BUILD_WEB=OFF >/dev/null
cmake --build "$build" --target download_bench engine_fetch
work=${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-download-bench}
"$build/bench/download_bench" run "$build/tests/download/engine_fetch" "$work" "${1:-1024}" "${2:-3}"
