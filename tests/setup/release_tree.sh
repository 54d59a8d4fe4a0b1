#!/usr/bin/env bash
# A tree built without QUELLMOOR_TESTING (the benchmarks' release tree) compiles no test
# source, since tests call hooks only a test build has, and it has every target that a
# benchmark builds in it. (The children in tests/support, which use no such hook, are
# built only when a benchmark asks for one.) Configures such a tree in TREE; builds nothing.
#
#   release_tree.sh SOURCE_DIR TREE
set -euo pipefail
source_dir=$(realpath "$1")
tree=$2
cmake -S "$source_dir" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMOOR_BUILD_WEB=OFF \
  -DQUELLMOOR_TESTING=OFF >/dev/null
status=0

tests=$(ninja -C "$tree" -t inputs all | grep "^$source_dir/tests/" || true)
if [ -n "$tests" ]; then
  echo "a release tree compiles test sources:"
  echo "$tests"
  status=1
fi

# Each benchmark that builds in a release tree (bench/tree.sh) names the targets it
# builds there. A script whose build line no longer reads as this expects fails the test:
# otherwise it would check nothing and pass.
for script in "$source_dir"/bench/*.sh; do
  grep -q '^\. bench/tree\.sh' "$script" || continue
  targets=$(sed -n 's/^bench_tree \(.*\)/\1/p' "$script")
  if [ -z "$targets" ]; then
    echo "$(basename "$script") sources bench/tree.sh, but no line of it reads bench_tree TARGET..."
    status=1
  fi
  for target in $targets; do
    if ! ninja -C "$tree" -t query "$target" >/dev/null 2>&1; then
      echo "$(basename "$script") builds $target, which a release tree does not have"
      status=1
    fi
  done
done
exit "$status"
