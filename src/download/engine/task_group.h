#pragma once
// Tasks started on strands of their own whose results are taken in the order in which
// they finish.

#include "common/executor.h"
#include "download/queue.h"

#include <boost/asio/strand.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qm {

// The executor's description of a task that did not run to its end.
std::string describe_abnormal_end(std::exception_ptr error);

template <class T>
class TaskGroup {
public:
    struct Finished {
        std::optional<T> value;  // none: the task ended abnormally
        std::string abnormal;    // then: the executor's description
    };

    TaskGroup() : m_state(std::make_shared<State>()) {}

    void spawn(Task<T> task)
    {
        ++m_running;
        auto state = m_state;
        asio::co_spawn(asio::make_strand(Executor::global().io()), std::move(task),
                       [state](std::exception_ptr error, T value) {
                           Finished f;
                           if (error)
                               f.abnormal = describe_abnormal_end(error);
                           else
                               f.value.emplace(std::move(value));
                           {
                               std::lock_guard lk(state->mutex);
                               state->finished.push_back(std::move(f));
                           }
                           state->signal.notify();
                       });
    }

    // Tasks started and not yet taken by next().
    std::size_t running() const { return m_running; }

    // A task that has finished and not been taken yet, without waiting.
    std::optional<Finished> try_next()
    {
        std::lock_guard lk(m_state->mutex);
        if (m_state->finished.empty()) return std::nullopt;
        Finished f = std::move(m_state->finished.front());
        m_state->finished.pop_front();
        --m_running;
        return f;
    }

    // The next task to finish; call only while running() is above 0.
    Task<Finished> next()
    {
        for (;;) {
            {
                std::lock_guard lk(m_state->mutex);
                if (!m_state->finished.empty()) {
                    Finished f = std::move(m_state->finished.front());
                    m_state->finished.pop_front();
                    --m_running;
                    co_return f;
                }
            }
            co_await m_state->signal.wait();
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<Finished> finished;
        WakeSignal signal;  // one consumer: a pending wake-up is never lost
    };
    std::shared_ptr<State> m_state;
    std::size_t m_running = 0;
};

}  // namespace qm
