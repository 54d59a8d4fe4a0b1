# shellcheck shell=bash
# Sourced by the window benchmarks, which run the test build's client in a real window
# on a virtual screen of their own with a window manager (tests/e2e/with-display.sh).
#
#   window_build TARGET...       builds them in the test build (BUILD, build/test by
#                                default; with PREBUILT=1 it is built already), sets
#                                `build` to it, and `client` and `bare` to the client and
#                                the bare web view that tree made
#   window_bench SCRIPT.mjs ARG  runs one of bench/*.mjs against the client
window_build() {
  build=${BUILD:-build/test}
  [ "${PREBUILT:-}" = 1 ] || cmake --build "$build" --target "$@" >/dev/null
  client=$(sed -n 's/^client //p' "$build/bench/programs")
  bare=$(sed -n 's/^bare //p' "$build/bench/programs")
}

window_bench() {
  window_build quellmoor
  QUELLMOOR_BINARY="$client" tests/e2e/with-display.sh node "$1" "$2"
}
