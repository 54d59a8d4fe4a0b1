#pragma once
// The asynchronous executor every command and background task runs on: an io_context
// served by a few threads, plus a thread pool for blocking file work.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace qm {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Executor {
public:
    Executor(unsigned io_threads, unsigned blocking_threads);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The process-wide executor, started on first use.
    static Executor& global();

    asio::io_context& io() { return m_io; }
    asio::any_io_executor get() { return m_io.get_executor(); }
    asio::thread_pool& blocking_pool() { return m_blocking; }
    // How many threads run the io_context: that many blocked tasks stall every command.
    unsigned io_thread_count() const { return static_cast<unsigned>(m_threads.size()); }

private:
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
    asio::thread_pool m_blocking;
};

// Starts a task on the global executor and forgets it.
template <class Awaitable>
void spawn_detached(Awaitable task)
{
    asio::co_spawn(Executor::global().get(), std::move(task), asio::detached);
}

// Runs `f` on the blocking pool and resumes the caller on its own executor with f's
// result; an exception that `f` throws is thrown again in the caller.
//
// `f` is taken by lvalue reference and must live until the wait ends: pass a named local
// of the awaiting coroutine. g++ 12 destroys a lambda or braced temporary written inside a
// co_await expression twice (and with it whatever it captured), so a temporary here must
// not compile; tests/common shows that it does not.
template <class F>
    requires(!std::is_const_v<F> && std::is_invocable_v<F&>)
Task<std::invoke_result_t<F&>> run_blocking(F& f)
{
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto& pool = Executor::global().blocking_pool();
    auto caller = co_await asio::this_coro::executor;
    // The result travels through a shared slot rather than the completion signature,
    // so R needs no default constructor.
    struct Slot {
        std::optional<Value> value;
        std::exception_ptr failure;
    };
    auto slot = std::make_shared<Slot>();
    auto initiate = [&pool, caller, slot, &f](auto handler) mutable {
        auto work = [caller, slot, &f, handler = std::move(handler)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    slot->value.emplace();
                } else {
                    slot->value.emplace(f());
                }
            } catch (...) {
                slot->failure = std::current_exception();
            }
            asio::dispatch(caller, std::move(handler));
        };
        asio::post(pool, std::move(work));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
    if (slot->failure) std::rethrow_exception(slot->failure);
    if constexpr (!std::is_void_v<R>) co_return std::move(*slot->value);
}

namespace detail {

// What a blocking job answered, or the description of the fault that ended it.
template <class T>
using Finished = std::variant<T, std::string>;

// run_blocking for a job whose fault is handed back as text rather than thrown. `job`
// must live until the wait ends: pass a named local of the awaiting coroutine.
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

}  // namespace detail

// Runs a task on the global executor and blocks the calling thread until it ends.
// For tests and for start-up code that is synchronous by contract.
template <class T>
T run_sync(Task<T> task)
{
    return asio::co_spawn(Executor::global().get(), std::move(task), asio::use_future).get();
}

}  // namespace qm
