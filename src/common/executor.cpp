#include "common/executor.h"

#include <algorithm>

namespace qm {

Executor::Executor(unsigned io_threads, unsigned blocking_threads)
    : m_io(static_cast<int>(io_threads)), m_blocking(blocking_threads)
{
    m_work.emplace(m_io.get_executor());
    for (unsigned i = 0; i < io_threads; ++i) m_threads.emplace_back([this] { m_io.run(); });
}

Executor::~Executor()
{
    m_work.reset();
    m_io.stop();
    for (auto& t : m_threads) t.join();
    m_blocking.stop();
    m_blocking.join();
}

Executor& Executor::global()
{
    // Never destroyed: detached tasks may still hold its executor when the process ends.
    static Executor* instance = [] {
        unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        return new Executor(std::min(cores, 4u), std::min(cores, 8u));
    }();
    return *instance;
}

}  // namespace qm
