#pragma once
// Blocking file work of the install commands, run on the executor's blocking pool, with
// a fault of the job handed back as text rather than thrown.

#include "common/executor.h"

#include <exception>
#include <string>
#include <variant>

namespace qm::detail {

// What a blocking job answered, or the description of the fault that ended it.
template <class T>
using Finished = std::variant<T, std::string>;

// `job` must live until the wait ends: pass a named local of the awaiting coroutine.
template <class F>
Task<Finished<std::invoke_result_t<F&>>> run_on_pool(F& job)
{
    using R = Finished<std::invoke_result_t<F&>>;
    auto guarded = [&job]() -> R {
        try {
            return R(std::in_place_index<0>, job());
        } catch (const std::exception& e) {
            return R(std::in_place_index<1>, e.what());
        } catch (...) {
            return R(std::in_place_index<1>, "unknown failure");
        }
    };
    co_return co_await run_blocking(guarded);
}

}  // namespace qm::detail
