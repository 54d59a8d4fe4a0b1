#!/usr/bin/env bash
# The window benchmarks take the programs this tree built, however the tests that run
# beside them change the tree meanwhile: here a scratch folder in the tree fills and
# empties all the time and holds a program of the client's name of its own.
#
#   programs.sh WORKDIR BUILD CLIENT BARE     (CLIENT and BARE: where the build put them)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$1 build=$2 expected="$3 $4"
rm -rf "$work"
mkdir -p "$work/scratch"
printf '#!/bin/sh\nexit 1\n' >"$work/scratch/quellmoor"
chmod +x "$work/scratch/quellmoor"

churn() {
  while :; do
    for i in $(seq 40); do mkdir -p "$work/scratch/d$i/a/b/c"; done
    for i in $(seq 40); do rm -rf "$work/scratch/d$i"; done
  done
}
churn &
churner=$!
trap 'kill "$churner" 2>/dev/null; wait "$churner" 2>/dev/null || true' EXIT

for round in $(seq 20); do
  found=$(cd "$source_dir" && PREBUILT=1 BUILD="$build" bash -c \
    'set -euo pipefail; . bench/window.sh; window_build quellmoor startup_bare; echo "$client $bare"') || {
    echo "round $round: the lookup failed"
    exit 1
  }
  if [ "$found" != "$expected" ]; then
    echo "round $round: took $found, not $expected"
    exit 1
  fi
done
kill "$churner"
wait "$churner" 2>/dev/null || true
trap - EXIT
rm -rf "$work"
