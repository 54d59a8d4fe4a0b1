#pragma once
// Tests wait for the event they need, never for a fixed time: a loaded machine may take
// many times longer than this one does alone.

#include <chrono>
#include <thread>

namespace qm::testing {

// Waits until `done` answers true, looking again every few milliseconds; false when that
// has not happened within `limit`. The limit only bounds a failing test: it is far above
// what a loaded machine or a sanitizer build needs.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qm::testing
