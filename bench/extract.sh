#!/usr/bin/env bash
# Extraction benchmark: generates a Deflate and a Zstandard game package (about 1 GiB
# unpacked by default: three files of 150-300 MiB and about 10,000 small ones), then
# unpacks each with our extractor and, on the same input in the same run, with
# `unzip -q`, `bsdtar -xf`, `7z x` and unzip run 8-way over disjoint file lists.
# Prints wall time, CPU seconds and peak memory of each, and our time divided by theirs.
#
#   bench/extract.sh [UNPACKED_MIB]      (WORKDIR=... to keep the packages elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMOOR_BUILD_WEB=OFF >/dev/null
cmake --build "$build" --target extract_bench
"$build/bench/extract_bench" run "${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-extract-bench}" "${1:-1024}"
