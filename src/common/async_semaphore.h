#pragma once
// A counting semaphore for tasks: a task that waits for a permit yields its thread to
// the executor.

#include "common/executor.h"

#include <boost/asio/any_completion_handler.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace qm {

// Waiters are served in arrival order.
class AsyncSemaphore {
public:
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : m_owner(std::exchange(o.m_owner, nullptr)) {}
        Permit& operator=(Permit&& o) noexcept
        {
            if (this != &o) {
                release();
                m_owner = std::exchange(o.m_owner, nullptr);
            }
            return *this;
        }
        ~Permit() { release(); }
        void release()
        {
            if (m_owner) std::exchange(m_owner, nullptr)->give_back();
        }
        bool held() const { return m_owner != nullptr; }

    private:
        friend class AsyncSemaphore;
        explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : m_owner(std::move(owner)) {}
        std::shared_ptr<AsyncSemaphore> m_owner;
    };

    explicit AsyncSemaphore(std::size_t permits) : m_free(permits) {}
    // The permit keeps the semaphore alive and gives itself back when dropped.
    static Task<Permit> acquire(std::shared_ptr<AsyncSemaphore> semaphore);
    std::size_t available();

private:
    void give_back();
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> handler;
    };
    std::mutex m_mutex;
    std::size_t m_free;
    std::deque<Waiter> m_waiters;
};

}  // namespace qm
