# shellcheck shell=bash
# Sourced by the benchmarks that run programs of their own: bench_tree TARGET... builds
# them in the benchmarks' release tree (BUILD, build/bench by default), so that what is
# measured holds nothing of a test build, and sets `build` to that tree. With PREBUILT=1
# it builds nothing and takes the tree BUILD names as it stands: the test command's
# smoke runs, in the test build, which builds every benchmark.
bench_tree() {
  if [ "${PREBUILT:-}" = 1 ]; then
    build=${BUILD:?PREBUILT=1 takes the built tree that BUILD names}
    return 0
  fi
  build=${BUILD:-build/bench}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMOOR_BUILD_WEB=OFF >/dev/null
  cmake --build "$build" --target "$@"
}
