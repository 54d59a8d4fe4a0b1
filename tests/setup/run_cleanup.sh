#!/usr/bin/env bash
# The end of scripts/run ends every process the run started, found by the tag in their
# environment: a plain child, one that stops only once it has noted that it was asked
# to, a helper that a child started on demand in a session of its own (as a session bus
# starts its services), and one that the same child starts only as it is asked to stop
# (a service woken to save something on the way out). Each is asked to stop before
# anything is ended for good, nothing is left, and the end takes a few looks at the
# process table, each one grep whatever the number of processes, with no wait before
# what appeared late is asked to stop as well.
#
#   run_cleanup.sh STARTED_SH WORKDIR
set -uo pipefail
# shellcheck source=/dev/null
. "$1"
work=$2
rm -rf "$work"
mkdir -p "$work"
tag="QUELLMOOR_RUN_TAG=cleanup-test-$$-$(date +%s%N)"
mkfifo "$work/never"

# NAME WORKDIR: says it is ready once it would note that it was asked to stop, then
# waits on a pipe that nobody writes to, so it has no child of its own.
cat >"$work/helper.sh" <<'END'
trap 'echo "$1" >>"$2/asked"; exit 0' TERM
echo "$1" >>"$2/ready"
read -r _ <>"$2/never"
END
# A bus: starts a helper in a session of its own at once, another one as it is asked to stop.
cat >"$work/bus.sh" <<'END'
trap 'setsid bash "$1/helper.sh" on-the-way-out "$1" & echo bus >>"$1/asked"; exit 0' TERM
setsid bash "$1/helper.sh" on-demand "$1" &
echo bus >>"$1/ready"
read -r _ <>"$1/never"
END

env "$tag" sleep 1000 &
env "$tag" bash "$work/helper.sh" server "$work" &
env "$tag" bash "$work/bus.sh" "$work" &

status=0
for _ in $(seq 400); do
  [ "$(sort "$work/ready" 2>/dev/null | tr '\n' ' ')" = "bus on-demand server " ] && break
  sleep 0.05
done
if [ "$(sort "$work/ready" 2>/dev/null | tr '\n' ' ')" != "bus on-demand server " ]; then
  echo "the run's processes did not all start"
  status=1
fi

# As scripts/run calls it: from its exit trap, with errexit on. Each grep it runs is
# counted on the way.
mkdir "$work/bin"
printf '#!/bin/sh\necho >>"%s"\nexec %s "$@"\n' "$work/greps" "$(command -v grep)" >"$work/bin/grep"
chmod +x "$work/bin/grep"
set -e
PATH="$work/bin:$PATH" end_tagged "$tag"
set +e
left=$(tagged_processes "$tag")
if [ -n "$left" ]; then
  echo "the end left processes of the run running:"
  # shellcheck disable=SC2086
  ps -o pid=,args= -p "$(echo $left | tr ' ' ,)"
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null
  status=1
fi
for name in server bus on-demand; do
  if ! grep -qx "$name" "$work/asked" 2>/dev/null; then
    echo "$name was not asked to stop before it was ended"
    status=1
  fi
done
# Asking, the looks until all have gone and the last, empty one, with room for a loaded
# machine. Before, a process that started after the first look was asked nothing until
# thirty more looks had passed, and then ended for good.
if [ "$end_tagged_passes" -gt 10 ]; then
  echo "the end took $end_tagged_passes looks at the process table"
  status=1
fi
# A look reads every process's environment in one go, however many processes the
# machine runs; before, it ran one grep for each of them.
greps=$(wc -l <"$work/greps" 2>/dev/null || echo 0)
if [ "$greps" -gt "$end_tagged_passes" ]; then
  echo "the end ran $greps greps in $end_tagged_passes looks at the process table"
  status=1
fi
[ "$status" = 0 ] && rm -rf "$work"
exit "$status"
