#!/usr/bin/env bash
# Download benchmark, in two settings (both by default; MODE=loopback or MODE=capped for one):
# - loopback: a package of random bytes (1 GiB by default) with 10 MiB chunk hashes,
#   served by nginx on loopback, downloaded by our engine (the queue runner and transfer
#   engine without the window), by aria2c (8 connections, 10 MiB SHA-256 pieces from a
#   Metalink file) and by curl (one stream into the file);
# - capped: the fake archive serves the package with each answer capped at CAP_MB_S
#   (25) and DELAY_MS (40) of waiting before it, so the best 8 connections can do is 8
#   times the cap; ours and aria2c, with the mean number of requests in flight and the
#   time with none in flight read from the archive's request log.
# Best of ROUNDS each. Prints wall time, CPU seconds and peak memory of each, and our
# time divided by each peer's, beside the targets. Our engine gives up (and the run
# fails) when a download has not ended after a minute and a second for every 2 MiB.
#
#   bench/download.sh [MIB] [ROUNDS]      (WORKDIR=... to put the package elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${MODE:-both}
. bench/tree.sh
bench_tree download_bench engine_fetch
work=${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-download-bench}
if [ "$mode" != capped ]; then
  echo "processors: $(nproc); load: $(uptime | sed 's/.*load average: //')"
  "$build/bench/download_bench" run "$build/tests/support/engine_fetch" "$work" "${1:-1024}" "${2:-3}"
fi
if [ "$mode" != loopback ]; then
  [ -d tests/server/node_modules ] || (cd tests/server && npm ci --silent)
  echo; echo "processors: $(nproc); load: $(uptime | sed 's/.*load average: //')"
  "$build/bench/download_bench" capped "$build/tests/support/engine_fetch" tests/server/main.js "$work" \
    "${1:-1024}" "${2:-3}" "${CAP_MB_S:-25}" "${DELAY_MS:-40}"
fi
echo; echo "load after: $(uptime | sed 's/.*load average: //')"
