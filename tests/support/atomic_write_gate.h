#pragma once
// Holds or fails the atomic writes (common/files.h) of the files a test picks, as a hung or
// a full disk would. Every atomic write makes a temporary file of its own under a random
// name, so a test can no longer plant a pipe where the write will go; this stands in for it.

#include "common/files.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace qm::testing {

class AtomicWriteGate {
public:
    enum class Mode { Hold, Fail };

    // Writes whose target `picks` answers true wait (Hold) until release(), or fail
    // (Fail) with "File error: No space left on device (os error 28)" until release().
    explicit AtomicWriteGate(std::function<bool(const fs::path&)> picks, Mode mode = Mode::Hold)
        : m_state(std::make_shared<State>())
    {
        m_state->picks = std::move(picks);
        m_state->mode = mode;
        // The hook owns the state too: a write that took the hook just before the gate
        // goes still finds it.
        auto state = m_state;
        detail::set_atomic_write_hook([state](const fs::path& path, const fs::path&) { return state->pass(path); });
    }
    ~AtomicWriteGate()
    {
        release();
        detail::set_atomic_write_hook(nullptr);
    }
    AtomicWriteGate(const AtomicWriteGate&) = delete;
    AtomicWriteGate& operator=(const AtomicWriteGate&) = delete;

    // Picked writes that are waiting now.
    std::size_t held()
    {
        std::lock_guard lk(m_state->mutex);
        return m_state->held;
    }
    // Picked writes so far: held, failed or let through.
    std::size_t picked()
    {
        std::lock_guard lk(m_state->mutex);
        return m_state->picked;
    }
    // Lets the held writes go on, and every later one through.
    void release()
    {
        std::lock_guard lk(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        Result<void> pass(const fs::path& path)
        {
            if (!picks(path)) return {};
            std::unique_lock lk(mutex);
            ++picked;
            if (open) return {};
            if (mode == Mode::Fail) return AppError::file(std::error_code(28, std::system_category()));
            ++held;
            changed.wait(lk, [this] { return open; });
            --held;
            return {};
        }

        std::function<bool(const fs::path&)> picks;
        Mode mode = Mode::Hold;
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::size_t held = 0;
        std::size_t picked = 0;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace qm::testing
