#pragma once
// Blocking file work of the install commands, run on the executor's blocking pool.
//
// Not run_blocking: g++ 12 destroys a lambda temporary that appears inside a co_await
// expression twice, and run_blocking builds one around its shared result slot, so the
// slot can be freed before it is read. Here every lambda is named before the co_await,
// and the job is taken by reference, so a temporary cannot be handed in by mistake.

#include "common/executor.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace qm::detail {

// What a blocking job answered, or the description of the fault that ended it.
template <class T>
using Finished = std::variant<T, std::string>;

// `job` must live until the wait ends: pass a local of the awaiting coroutine.
template <class F>
Task<Finished<std::invoke_result_t<F&>>> run_on_pool(F& job)
{
    using R = Finished<std::invoke_result_t<F&>>;
    auto& pool = Executor::global().blocking_pool();
    auto caller = co_await asio::this_coro::executor;
    auto slot = std::make_shared<std::optional<R>>();
    auto initiation = [&pool, caller, slot, &job](auto handler) mutable {
        auto work = [caller, slot, &job, handler = std::move(handler)]() mutable {
            try {
                slot->emplace(std::in_place_index<0>, job());
            } catch (const std::exception& e) {
                slot->emplace(std::in_place_index<1>, e.what());
            } catch (...) {
                slot->emplace(std::in_place_index<1>, "unknown failure");
            }
            asio::dispatch(caller, std::move(handler));
        };
        asio::post(pool, std::move(work));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    co_return std::move(**slot);
}

}  // namespace qm::detail
