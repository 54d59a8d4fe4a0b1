#pragma once
// A notify-one wake-up for a task that waits for work.

#include "common/executor.h"

#include <boost/asio/any_completion_handler.hpp>

#include <deque>
#include <mutex>

namespace qm {

// A notification sent while nobody waits stays pending as one wake-up (several
// collapse into one), so the next wait ends at once.
class WakeSignal {
public:
    void notify();
    Task<void> wait();
    // Whether a notification waits for the next wait (for tests: nothing else needs to ask).
    bool pending() const;

private:
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> handler;
    };
    mutable std::mutex m_mutex;
    bool m_pending = false;
    std::deque<Waiter> m_waiters;
};

}  // namespace qm
