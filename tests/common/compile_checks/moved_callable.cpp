// Must not compile: a moved callable becomes a temporary of the co_await expression.
#include "common/executor.h"

#include <utility>

qm::Task<int> moved_callable()
{
    auto answer = [] { return 42; };
    co_return co_await qm::run_blocking(std::move(answer));
}
