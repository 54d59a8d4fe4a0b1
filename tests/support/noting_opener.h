#pragma once
// An opener that records what it is asked to open, as RecordingOpener does, and notes
// whether each opening ran on one of the executor's threads: the system's opener waits
// for xdg-open's answer, which must stall no command.

#include "common/executor.h"
#include "platform/opener.h"

#include <mutex>
#include <string>
#include <vector>

namespace qm::testing {

class NotingOpener : public platform::RecordingOpener {
public:
    Result<void> open(const std::string& target) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_on_executor.push_back(Executor::global().io().get_executor().running_in_this_thread());
        }
        return RecordingOpener::open(target);
    }
    std::vector<bool> on_executor() const
    {
        std::lock_guard lock(m_mutex);
        return m_on_executor;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_on_executor;
};

}  // namespace qm::testing
