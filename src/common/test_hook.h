#pragma once
// A place where a test build lets a test step into the product's work: a write that fails
// as a full disk fails it, a move that stops half-way as a kill stops it. A release build
// holds no hook and always answers what the work would do without one.

#include <functional>
#include <mutex>
#include <utility>

namespace qm::detail {

template <class Signature>
class TestHookSlot;

template <class R, class... Args>
class TestHookSlot<R(Args...)> {
public:
    using Hook = std::function<R(Args...)>;

    // Test builds only: none takes the hook away.
    void set(Hook hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

protected:
    // Copied out, so that the hook runs outside the lock and may wait as a hung disk does.
    Hook current() const
    {
        std::lock_guard lock(m_mutex);
        return m_hook;
    }

private:
    mutable std::mutex m_mutex;
    Hook m_hook;
};

template <class Signature>
class TestHook;

template <class R, class... Args>
class TestHook<R(Args...)> : public TestHookSlot<R(Args...)> {
public:
    // What the hook answers, or `none` where there is no hook (always in a release build).
    R ask(R none, Args... args) const
    {
#ifdef QUELLMOOR_TESTING
        if (auto hook = this->current()) return hook(std::forward<Args>(args)...);
#endif
        return none;
    }
};

template <class... Args>
class TestHook<void(Args...)> : public TestHookSlot<void(Args...)> {
public:
    void ask(Args... args) const
    {
#ifdef QUELLMOOR_TESTING
        if (auto hook = this->current()) hook(std::forward<Args>(args)...);
#endif
    }
};

}  // namespace qm::detail
