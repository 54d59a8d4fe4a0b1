/*
 * Supplies the real clock behind TransferClock and the two rules for waiting: how long a retry
 * backs off, and how a long wait is cut into slices so that a stop is noticed early.
 */
#include "download/engine/timing.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace qm {

namespace {

class SystemClock final : public TransferClock {
public:
    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    std::int64_t wall_ms() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    // stop_early is this coroutine's own copy, so the reference handed on stays valid through the
    // whole wait.
    Task<void> sleep(std::chrono::milliseconds duration, std::function<bool()> stop_early) override
    {
        co_await sleep_polling(duration, std::chrono::milliseconds(200), stop_early);
    }
};

}  // namespace

std::shared_ptr<TransferClock> TransferClock::system()
{
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::chrono::milliseconds retry_wait(std::uint32_t doublings)
{
    // Capping at 7 keeps the shift defined for a huge count and loses nothing: 6 gives 500 ms x 64
    // = 32 s, 7 gives 64 s, which is cut to 60 s.
    std::uint32_t exponent = std::min<std::uint32_t>(doublings, 7);
    return std::min(std::chrono::milliseconds(500) * (1u << exponent), std::chrono::milliseconds(60'000));
}

Task<void> sleep_polling(std::chrono::steady_clock::duration duration, std::chrono::milliseconds poll,
                         const std::function<bool()>& stop_early)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // Asked before the first slice too, so a stop already raised costs no wait; an empty
        // stop_early means the full duration.
        if (now >= end || (stop_early && stop_early())) co_return;
        // The last slice shrinks to what is left, so polling does not lengthen the wait.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(end - now, poll));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace qm
