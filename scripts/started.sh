# shellcheck shell=bash
# Sourced: the processes a script started, found by a tag (NAME=VALUE) that it put into
# the environment of each when it started them. Every descendant inherits the tag, also
# a helper that a session bus starts on demand in a session and group of its own, where
# neither a recorded process id nor a group would find it; and a process started by
# anyone else lacks it, even one that came to reuse a number the run once had.
#
#   tagged_processes NAME=VALUE   the live processes that carry the tag, one id a line
#   end_tagged NAME=VALUE         asks each of them to stop as soon as it is seen, ends
#                                 for good what is still there two seconds later, and
#                                 returns once none is left; end_tagged_passes then
#                                 holds the number of looks at the process table it took

tagged_processes() {
  # One grep reads the environment of every process: a grep a process took a second and
  # more for each look on a busy machine.
  # Its status says nothing here: processes that went between the listing and the
  # reading make it 2.
  local file
  for file in $(grep -lsxzF -- "$1" /proc/[0-9]*/environ); do
    file=${file#/proc/}
    echo "${file%/environ}"
  done
}

end_tagged() {
  local pids pid asked=" "
  end_tagged_passes=0
  while :; do
    pids=$(tagged_processes "$1")
    end_tagged_passes=$((end_tagged_passes + 1))
    [ -n "$pids" ] || return 0
    # What started since the last look (a bus's helper woken as its client ends, say) is
    # asked at once, instead of waiting out the others.
    for pid in $pids; do
      case $asked in *" $pid "*) ;; *) kill "$pid" 2>/dev/null || true; asked="$asked$pid " ;; esac
    done
    if [ "$end_tagged_passes" -ge 20 ]; then
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || true
      # What survives that is stuck in the kernel; it is no longer running our code.
      [ "$end_tagged_passes" -ge 30 ] && return 0
    fi
    sleep 0.1
  done
}
