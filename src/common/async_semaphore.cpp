/*
 * Hands out permits in arrival order without blocking a thread. acquire either takes a free permit
 * or queues its completion handler, and give_back wakes the first in the queue; one mutex guards
 * both the count and the queue.
 */
#include "common/async_semaphore.h"

namespace qm {

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::shared_ptr<AsyncSemaphore> self)
{
    // A named initiation: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto initiation = [s = self.get()](auto handler) {
        std::unique_lock lk(s->m_mutex);
        asio::any_io_executor ex = asio::get_associated_executor(handler, Executor::global().get());
        // The queue must be empty too, so a newcomer cannot overtake a waiter.
        if (s->m_free > 0 && s->m_waiters.empty()) {
            --s->m_free;
            lk.unlock();
            // Posting resumes the task later through its executor, after the mutex is released.
            asio::post(ex, std::move(handler));
            return;
        }
        s->m_waiters.push_back({ex, asio::any_completion_handler<void()>(std::move(handler))});
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    co_return Permit(std::move(self));
}

std::size_t AsyncSemaphore::available()
{
    std::lock_guard lk(m_mutex);
    return m_free;
}

void AsyncSemaphore::give_back()
{
    std::unique_lock lk(m_mutex);
    // The count rises only when nobody waits; a permit handed over never shows up in available().
    if (m_waiters.empty()) {
        ++m_free;
        return;
    }
    // The permit passes straight to the first waiter.
    Waiter w = std::move(m_waiters.front());
    m_waiters.pop_front();
    lk.unlock();
    asio::post(w.executor, std::move(w.handler));
}

}  // namespace qm
