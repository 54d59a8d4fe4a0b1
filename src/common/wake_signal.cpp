/*
 * Hands each notification to the longest-waiting task, or keeps it as a flag; both sides decide
 * under the same mutex, so no wake-up slips between the check and the queue.
 */
#include "common/wake_signal.h"

namespace qm {

void WakeSignal::notify()
{
    std::unique_lock lk(m_mutex);
    if (m_waiters.empty()) {
        m_pending = true;
        return;
    }
    Waiter w = std::move(m_waiters.front());
    m_waiters.pop_front();
    // The waiter is already off the queue, so the lock need not be held while posting.
    lk.unlock();
    asio::post(w.executor, std::move(w.handler));
}

bool WakeSignal::pending() const
{
    std::lock_guard lk(m_mutex);
    return m_pending;
}

Task<void> WakeSignal::wait()
{
    // A named initiation: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto initiation = [this](auto handler) {
        std::unique_lock lk(m_mutex);
        asio::any_io_executor ex = asio::get_associated_executor(handler, Executor::global().get());
        if (m_pending) {
            m_pending = false;
            lk.unlock();
            // Posted rather than called, so the waiter does not resume inside its own initiation.
            asio::post(ex, std::move(handler));
            return;
        }
        m_waiters.push_back({ex, asio::any_completion_handler<void()>(std::move(handler))});
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
}

}  // namespace qm
