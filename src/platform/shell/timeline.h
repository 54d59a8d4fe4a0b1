#pragma once
// Start-up timeline of the test build: one line per step on stderr,
// "startup STEP MILLISECONDS [DETAIL]", the milliseconds read from CLOCK_MONOTONIC so a
// launcher can set them against its own clock (bench/startup.sh). Each step is written
// once per process. The release build writes nothing and the calls cost nothing.

namespace qm::shell::timeline {

#ifdef QUELLMOOR_TESTING
void mark(const char* step, const char* detail = nullptr);
// Test build only: a page-world script that reports the first painted sign-in card or
// frame as the command "shell|startup_drawn" with {"what": "card" | "frame"}.
extern const char* const kDrawnProbe;
#else
inline void mark(const char*, const char* = nullptr) {}
#endif

}  // namespace qm::shell::timeline
