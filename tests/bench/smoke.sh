#!/usr/bin/env bash
# Runs one benchmark once on a small input, as the test command does with each: it must
# end well, print its figures (for each PATTERN, a line that it matches, as grep -E reads
# it) and leave nothing running that it started, found by a tag in the environment that
# every process it starts inherits. What it measures is printed, never judged.
#
# It takes the test build that BUILD names as it stands (PREBUILT=1; a test build builds
# every benchmark) and keeps its files in WORKDIR, removed once it has passed.
#
#   smoke.sh WORKDIR SCRIPT [ARGS...] --figures PATTERN...
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=/dev/null
. "$source_dir/scripts/started.sh"
work=$1
shift
command=()
while [ $# -gt 0 ] && [ "$1" != --figures ]; do
  command+=("$1")
  shift
done
[ $# -gt 0 ] && shift
rm -rf "$work"
mkdir -p "$work"

tag="QUELLMOOR_BENCH_SMOKE=$$-$(date +%s%N)"
status=0
env "$tag" PREBUILT=1 BUILD="${BUILD:?the test build}" WORKDIR="$work/data" bash "${command[@]}" 2>&1 |
  tee "$work/output" || status=$?
[ "$status" = 0 ] || echo "smoke run: ${command[*]} ended with status $status"

for pattern in "$@"; do
  if ! grep -Eq -- "$pattern" "$work/output"; then
    echo "smoke run: no line of its output matches $pattern"
    status=1
  fi
done

# What it ended may take a moment to go (a bus's helper sees its bus gone); a process
# still there after that has been left behind.
for _ in $(seq 300); do
  [ -n "$(tagged_processes "$tag")" ] || break
  sleep 0.1
done
left=$(tagged_processes "$tag")
if [ -n "$left" ]; then
  echo "smoke run: it left these running:"
  # shellcheck disable=SC2086
  ps -o pid=,args= -p "$(echo $left | tr ' ' ,)"
  end_tagged "$tag"
  status=1
fi
[ "$status" = 0 ] && rm -rf "$work"
exit "$status"
