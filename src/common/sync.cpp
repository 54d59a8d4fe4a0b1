/*
 * Implements a reader/writer lock for coroutines: a task that cannot enter is queued as a
 * completion handler instead of blocking its thread. A release hands the lock to the next waiters
 * by updating the counters before posting their handlers, so a resumed task already holds it.
 * Plain threads use the same path by spawning an acquisition and waiting for it.
 */
#include "common/sync.h"

#include <condition_variable>

namespace qm {

// The caller holds m_mutex. A new reader also queues behind a waiting writer, so a stream of
// readers cannot starve it.
bool AsyncRwLock::try_acquire_locked(bool exclusive)
{
    // Arrival order: nobody overtakes a task that is already waiting.
    if (!m_waiters.empty()) return false;
    if (exclusive) {
        if (m_writer || m_readers > 0) return false;
        m_writer = true;
        return true;
    }
    if (m_writer) return false;
    ++m_readers;
    return true;
}

Task<void> AsyncRwLock::acquire(bool exclusive)
{
    {
        // Released before the co_await, because the initiation locks m_mutex again.
        std::lock_guard lk(m_mutex);
        if (try_acquire_locked(exclusive)) co_return;
    }
    // A named local: g++ 12 mishandles lambda temporaries inside co_await expressions.
    auto initiate = [this, exclusive](auto handler) {
            std::unique_lock lk(m_mutex);
            // The lock may have been freed between the check above and now.
            if (m_waiters.empty() && (exclusive ? (!m_writer && m_readers == 0) : !m_writer)) {
                if (exclusive) m_writer = true;
                else ++m_readers;
                lk.unlock();
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, std::move(handler));
                return;
            }
            asio::any_io_executor ex = asio::get_associated_executor(handler, Executor::global().get());
            m_waiters.push_back({exclusive, ex, asio::any_completion_handler<void()>(std::move(handler))});
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
}

void AsyncRwLock::wake_locked(std::unique_lock<std::mutex>& lk)
{
    std::vector<Waiter> ready;
    // With the lock free and read, read, write, read queued, both leading readers enter, the
    // writer stops the loop at m_readers 2, and the last reader stays behind it.
    while (!m_waiters.empty()) {
        Waiter& w = m_waiters.front();
        if (w.exclusive) {
            if (m_writer || m_readers > 0) break;
            m_writer = true;
            ready.push_back(std::move(w));
            m_waiters.pop_front();
            break;
        }
        if (m_writer) break;
        ++m_readers;
        ready.push_back(std::move(w));
        m_waiters.pop_front();
    }
    // The handlers are in a local list by now, so posting needs no lock.
    lk.unlock();
    for (auto& w : ready) asio::post(w.executor, std::move(w.handler));
}

void AsyncRwLock::unlock_shared()
{
    std::unique_lock lk(m_mutex);
    --m_readers;
    wake_locked(lk);
}

void AsyncRwLock::unlock()
{
    std::unique_lock lk(m_mutex);
    m_writer = false;
    wake_locked(lk);
}

namespace {
// Blocks a plain thread until a task-style acquisition completes.
template <class F>
void wait_for(F acquire)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    asio::co_spawn(Executor::global().get(), acquire(), [&](std::exception_ptr) {
        // Notifying under the mutex keeps cv alive: the waiter cannot return and destroy these
        // locals until it is released.
        std::lock_guard lk(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done; });
}
}  // namespace

AsyncRwLock::ReadGuard AsyncRwLock::read_blocking()
{
    wait_for([this] { return acquire(false); });
    return ReadGuard(this);
}

AsyncRwLock::WriteGuard AsyncRwLock::write_blocking()
{
    wait_for([this] { return acquire(true); });
    return WriteGuard(this);
}

}  // namespace qm
