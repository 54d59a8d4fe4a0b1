#!/usr/bin/env bash
# Extraction benchmark: generates a Deflate and a Zstandard game package (about 1 GiB
# unpacked by default: three files of 150-300 MiB and about 10,000 small ones) and a
# Deflate package of SMALL_FILES files of a few hundred bytes (65,537 by default: more
# than a plain ZIP directory counts), then unpacks each with our extractor (8 workers,
# and 1) and, on the same input in the same run, with `unzip -q`, `bsdtar -xf`, `7z x`
# and unzip run 8-way over disjoint file lists (not for the small-file package). Prints
# wall time, CPU seconds and peak memory of each, our time divided by theirs, and
# whether the targets are met. Then weighs the Deflate decoders (zlib, ISA-L, libdeflate
# into a mapped file) on the package's largest entry.
#
#   bench/extract.sh [UNPACKED_MIB] [SMALL_FILES]      (WORKDIR=... to keep the packages elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/tree.sh
bench_tree extract_bench
work=${WORKDIR:-${TMPDIR:-/tmp}/quellmoor-extract-bench}
"$build/bench/extract_bench" run "$work" "${1:-1024}" "${2:-65537}"
echo
"$build/bench/extract_bench" inflate "$work" "${1:-1024}"
