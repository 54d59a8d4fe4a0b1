#include "download/engine/transfer_state.h"

#include "common/time.h"

#include <boost/asio/steady_timer.hpp>

#include <limits>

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

Task<void> sleep_polling(std::chrono::steady_clock::duration duration, std::chrono::milliseconds poll,
                         const std::function<bool()>& stop_early)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end || (stop_early && stop_early())) co_return;
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(end - now, poll));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

HttpLanes::Lease HttpLanes::take(const std::shared_ptr<HttpLanes>& lanes, const std::shared_ptr<api::HttpClient>& fallback)
{
    if (!lanes) return Lease(nullptr, fallback);
    {
        std::lock_guard lk(lanes->m_mutex);
        if (!lanes->m_free.empty()) {
            auto client = std::move(lanes->m_free.back());
            lanes->m_free.pop_back();
            return Lease(lanes, std::move(client));
        }
    }
    auto made = api::HttpClient::create();
    if (!made.ok()) return Lease(nullptr, fallback);
    return Lease(lanes, std::move(made).value());
}

void HttpLanes::give_back(std::shared_ptr<api::HttpClient> client)
{
    std::lock_guard lk(m_mutex);
    m_free.push_back(std::move(client));
}

std::optional<std::int64_t> expiry_ms(std::string_view rfc3339)
{
    auto t = parse_rfc3339(rfc3339);
    if (!t) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
}

std::optional<std::int64_t> token_lifetime_ms(std::optional<std::int64_t> expires_ms, std::int64_t now_ms)
{
    if (!expires_ms) return std::nullopt;
    return *expires_ms - now_ms;
}

bool token_due_for_renewal(const TokenState& token, std::int64_t now_ms)
{
    if (!token.expires_ms) return false;
    std::int64_t left = *token.expires_ms - now_ms;
    std::int64_t threshold = 600'000;
    if (token.lifetime_ms) threshold = std::min(threshold, *token.lifetime_ms / 2);
    return left <= 0 || left < threshold;
}

void ByteCounter::add(std::uint64_t n)
{
    std::uint64_t cur = m_value.load(std::memory_order_relaxed);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (!m_value.compare_exchange_weak(cur, n > kMax - cur ? kMax : cur + n, std::memory_order_relaxed)) {
    }
}

void ByteCounter::subtract(std::uint64_t n)
{
    std::uint64_t cur = m_value.load(std::memory_order_relaxed);
    while (!m_value.compare_exchange_weak(cur, n > cur ? 0 : cur - n, std::memory_order_relaxed)) {
    }
}

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::shared_ptr<AsyncSemaphore> self)
{
    // A named initiation: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto initiation = [s = self.get()](auto handler) {
        std::unique_lock lk(s->m_mutex);
        asio::any_io_executor ex = asio::get_associated_executor(handler, Executor::global().get());
        if (s->m_free > 0 && s->m_waiters.empty()) {
            --s->m_free;
            lk.unlock();
            asio::post(ex, std::move(handler));
            return;
        }
        s->m_waiters.push_back({ex, asio::any_completion_handler<void()>(std::move(handler))});
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    co_return Permit(std::move(self));
}

std::size_t AsyncSemaphore::available()
{
    std::lock_guard lk(m_mutex);
    return m_free;
}

void AsyncSemaphore::give_back()
{
    std::unique_lock lk(m_mutex);
    if (m_waiters.empty()) {
        ++m_free;
        return;
    }
    // The permit passes straight to the first waiter.
    Waiter w = std::move(m_waiters.front());
    m_waiters.pop_front();
    lk.unlock();
    asio::post(w.executor, std::move(w.handler));
}

}  // namespace qm
