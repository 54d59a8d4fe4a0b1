# Sourced by the window benchmarks: builds the test build's client and runs one of
# bench/*.mjs against it in a real window under Xvfb with a window manager.
#
#   window_bench SCRIPT.mjs ARG      (BUILD=... for another test build; default build/test)
window_bench() {
  local build=${BUILD:-build/test}
  cmake --build "$build" --target quellmoor >/dev/null
  local binary
  binary=$(find "$build" -name quellmoor -type f -perm -u+x | head -n 1)
  QUELLMOOR_BINARY="$(realpath "$binary")" xvfb-run -a -s '-screen 0 1400x1000x24' \
    sh -c "openbox >/dev/null 2>&1 & exec node $1 $2"
}
