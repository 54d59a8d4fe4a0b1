/*
 * Prints the test build's start-up steps to stderr and holds the page script that reports the
 * first drawn screen; without QUELLMOOR_TESTING nothing here is compiled.
 */
#include "platform/shell/timeline.h"

#ifdef QUELLMOOR_TESTING

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace qm::shell::timeline {

// Steps are told apart by `step` alone: a second call with the same step and another `detail`
// writes nothing.
void mark(const char* step, const char* detail)
{
    // The clock is read before the lock is taken, so waiting for another thread's line does not
    // add to the time.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    static std::mutex lock;
    static std::set<std::string> written;
    std::lock_guard guard(lock);
    if (!written.insert(step).second) return;
    // For example, 12 s and 345678900 ns become 12345.679 once printed with three decimals.
    double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    std::fprintf(stderr, "startup %s %.3f%s%s\n", step, ms, detail ? " " : "", detail ? detail : "");
    std::fflush(stderr);
}

// Two animation frames after the card or the frame is in the document: the second
// callback runs once the first frame that shows it has been painted.
const char* const kDrawnProbe = R"JS(
(() => {
  const shown = () => document.querySelector('nav[aria-label=Quellmoor]') ? 'frame'
    : document.querySelector('input[type=password]') ? 'card' : null;
  const report = (what) => requestAnimationFrame(() => requestAnimationFrame(() => {
    window.__QUELLMOOR__.invoke('shell|startup_drawn', { what }).catch(() => {});
  }));
  const watch = () => {
    const first = shown();
    if (first) { report(first); return; }
    const observer = new MutationObserver(() => {
      const what = shown();
      if (!what) return;
      observer.disconnect();
      report(what);
    });
    observer.observe(document.documentElement, { childList: true, subtree: true });
  };
  if (document.documentElement) watch();
  else document.addEventListener('DOMContentLoaded', watch, { once: true });
})();
)JS";

}  // namespace qm::shell::timeline

#endif
