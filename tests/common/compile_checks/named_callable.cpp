// The shape every caller uses: the callable is a named local of the awaiting coroutine.
#include "common/executor.h"

qm::Task<int> named_callable()
{
    auto answer = [] { return 42; };
    co_return co_await qm::run_blocking(answer);
}
