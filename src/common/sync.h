#pragma once
// Asynchronous locks: a task that waits for one yields its thread to the executor.

#include "common/executor.h"

#include <boost/asio/any_completion_handler.hpp>

#include <deque>
#include <mutex>

namespace qm {

// Many readers or one writer; waiters are served in arrival order, so a waiting
// writer is not starved by a stream of readers.
class AsyncRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : m_lock(std::exchange(o.m_lock, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() { release(); }
        void release()
        {
            if (m_lock) std::exchange(m_lock, nullptr)->unlock_shared();
        }

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(AsyncRwLock* l) : m_lock(l) {}
        AsyncRwLock* m_lock;
    };
    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : m_lock(std::exchange(o.m_lock, nullptr)) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() { release(); }
        void release()
        {
            if (m_lock) std::exchange(m_lock, nullptr)->unlock();
        }

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(AsyncRwLock* l) : m_lock(l) {}
        AsyncRwLock* m_lock;
    };

    Task<ReadGuard> read()
    {
        co_await acquire(false);
        co_return ReadGuard(this);
    }
    Task<WriteGuard> write()
    {
        co_await acquire(true);
        co_return WriteGuard(this);
    }

    // For synchronous start-up code and tests; never call from a task.
    ReadGuard read_blocking();
    WriteGuard write_blocking();

private:
    struct Waiter {
        bool exclusive;
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> handler;
    };

    Task<void> acquire(bool exclusive);
    bool try_acquire_locked(bool exclusive);
    void unlock_shared();
    void unlock();
    void wake_locked(std::unique_lock<std::mutex>& lk);

    std::mutex m_mutex;
    int m_readers = 0;
    bool m_writer = false;
    std::deque<Waiter> m_waiters;
};

// A value behind an AsyncRwLock.
template <class T>
class RwLocked {
public:
    RwLocked() = default;
    explicit RwLocked(T value) : m_value(std::move(value)) {}

    template <class Guard>
    struct Access {
        Guard guard;
        T* value;
        T& operator*() const { return *value; }
        T* operator->() const { return value; }
    };

    Task<Access<AsyncRwLock::ReadGuard>> read()
    {
        auto g = co_await m_lock.read();
        co_return Access<AsyncRwLock::ReadGuard>{std::move(g), &m_value};
    }
    Task<Access<AsyncRwLock::WriteGuard>> write()
    {
        auto g = co_await m_lock.write();
        co_return Access<AsyncRwLock::WriteGuard>{std::move(g), &m_value};
    }
    Access<AsyncRwLock::ReadGuard> read_blocking() { return {m_lock.read_blocking(), &m_value}; }
    Access<AsyncRwLock::WriteGuard> write_blocking() { return {m_lock.write_blocking(), &m_value}; }

private:
    AsyncRwLock m_lock;
    T m_value{};
};

// Exclusive access only.
class AsyncMutex {
public:
    using Guard = AsyncRwLock::WriteGuard;
    Task<Guard> lock() { return m_lock.write(); }
    Guard lock_blocking() { return m_lock.write_blocking(); }

private:
    AsyncRwLock m_lock;
};

// A value that is only reached while its asynchronous mutex is held.
template <class T>
class MutexLocked {
public:
    using Access = typename RwLocked<T>::template Access<AsyncMutex::Guard>;

    MutexLocked() = default;
    explicit MutexLocked(T value) : m_value(std::move(value)) {}

    Task<Access> lock()
    {
        auto guard = co_await m_mutex.lock();
        co_return Access{std::move(guard), &m_value};
    }
    // For synchronous code outside the executor (start-up, tests); never call from a task.
    Access lock_blocking() { return Access{m_mutex.lock_blocking(), &m_value}; }

private:
    AsyncMutex m_mutex;
    T m_value{};
};

}  // namespace qm
