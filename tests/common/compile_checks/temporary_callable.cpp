// Must not compile: a lambda written inside co_await is destroyed twice by g++ 12.
#include "common/executor.h"

qm::Task<int> temporary_callable()
{
    co_return co_await qm::run_blocking([] { return 42; });
}
