#pragma once
// What the tasks of one transfer share: the download token, the sources with their
// measurements, the downloaded-bytes counter, the limit on concurrent chunk fetches,
// the clock they wait by, and how a file task or a whole entry ends.
//
// Lock order: an entry's snapshot, then the sources list. The token, the list, the
// refresh instant and a file's journal each have a mutex of their own, and no task
// holds two of them at once.

#include "api/http.h"
#include "common/error.h"
#include "common/executor.h"
#include "download/engine/journal.h"
#include "download/queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

using SteadyTime = std::chrono::steady_clock::time_point;

// Time as the engine sees it. Back-offs and retry waits go through `sleep`, so tests
// run them scaled down and can read which waits were asked for.
class TransferClock {
public:
    virtual ~TransferClock() = default;
    virtual SteadyTime now() = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual std::int64_t wall_ms() = 0;
    // Waits `duration`, or less when `stop_early` answers true (it is asked every
    // fraction of a second), so a pause is not held up by a long back-off.
    virtual Task<void> sleep(std::chrono::milliseconds duration, std::function<bool()> stop_early) = 0;

    static std::shared_ptr<TransferClock> system();
};

// Waits on a real timer in slices of at most `poll`, asking `stop_early` between them.
Task<void> sleep_polling(std::chrono::steady_clock::duration duration, std::chrono::milliseconds poll,
                         const std::function<bool()>& stop_early);

// Timings a test may shorten; the defaults are the product's.
struct EngineTiming {
    std::shared_ptr<TransferClock> clock = TransferClock::system();
    std::chrono::milliseconds progress_interval{400};
    // How often a running request looks at the stop flags.
    std::chrono::milliseconds stop_poll{100};
    // The whole of one request to a peer host, from sending to the end of the body.
    std::chrono::milliseconds direct_limit{300'000};
    // A request through the server that moves fewer bytes a second than this for that
    // long is cut and tried again: a server that drips its answer would otherwise hold
    // a chunk for days, while a line this slow is no real download anyway.
    api::MinimumRate server_minimum_rate{16 * 1024, std::chrono::seconds(30)};
};

struct TokenState {
    std::string game_id;
    std::string token;
    std::optional<std::int64_t> expires_ms;  // since 1970; none: unknown
    std::optional<SteadyTime> last_renewal;  // of the last successful renewal
    // Raised by every renewal, so a refusal can tell the token it was sent with from a newer one.
    std::uint64_t generation = 0;
    // From its arrival to its expiry; none when the expiry is unknown.
    std::optional<std::int64_t> lifetime_ms;
};
using TransferToken = MutexLocked<TokenState>;

// The token's lifetime as seen when it arrived: its expiry minus the time then.
std::optional<std::int64_t> token_lifetime_ms(std::optional<std::int64_t> expires_ms, std::int64_t now_ms);

// Whether a request through the server renews the token first: when less than ten
// minutes are left, or less than half its lifetime for a token that lives under twenty
// minutes (else every chunk would renew one), and always once it has expired.
bool token_due_for_renewal(const TokenState& token, std::int64_t now_ms);

// An RFC 3339 expiry as milliseconds since 1970, or none when it does not read so.
std::optional<std::int64_t> expiry_ms(std::string_view rfc3339);

// One place chunks can come from; a record without a direct address is the server.
struct TransferSource {
    std::optional<double> throughput;  // measured bytes per second
    std::string label;
    std::optional<std::string> node_id;
    std::optional<std::string> direct_url;
    std::optional<std::string> grant;
    std::optional<std::string> game_id;
    std::optional<std::string> file_id;
    double running_weight = 0;
    std::uint64_t delivered_bytes = 0;
    std::uint32_t failures = 0;
    bool failed = false;

    // Chunks go to the host itself only when it has all three.
    bool is_direct_host() const { return node_id && direct_url && grant; }
};

struct TransferSources {
    TransferSources(std::string game, std::string file, std::vector<TransferSource> sources)
        : game_id(std::move(game)), file_id(std::move(file)), list(std::move(sources))
    {
    }
    const std::string game_id;
    const std::string file_id;  // the server's id of the package file
    MutexLocked<std::vector<TransferSource>> list;
    MutexLocked<std::optional<SteadyTime>> last_refresh;
};

// The entry's downloaded bytes: raised as bytes arrive, lowered when an attempt fails.
class ByteCounter {
public:
    void add(std::uint64_t n);
    // Never below 0, also when other tasks have lowered it meanwhile.
    void subtract(std::uint64_t n);
    std::uint64_t load() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_value{0};
};

// A counting semaphore for tasks; waiters are served in arrival order.
class AsyncSemaphore {
public:
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : m_owner(std::exchange(o.m_owner, nullptr)) {}
        Permit& operator=(Permit&& o) noexcept
        {
            if (this != &o) {
                release();
                m_owner = std::exchange(o.m_owner, nullptr);
            }
            return *this;
        }
        ~Permit() { release(); }
        void release()
        {
            if (m_owner) std::exchange(m_owner, nullptr)->give_back();
        }
        bool held() const { return m_owner != nullptr; }

    private:
        friend class AsyncSemaphore;
        explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : m_owner(std::move(owner)) {}
        std::shared_ptr<AsyncSemaphore> m_owner;
    };

    explicit AsyncSemaphore(std::size_t permits) : m_free(permits) {}
    // The permit keeps the semaphore alive and gives itself back when dropped.
    static Task<Permit> acquire(std::shared_ptr<AsyncSemaphore> semaphore);
    std::size_t available();

private:
    void give_back();
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> handler;
    };
    std::mutex m_mutex;
    std::size_t m_free;
    std::deque<Waiter> m_waiters;
};

// The HTTP clients that chunk requests go out on. An HTTP client receives all of its
// transfers on one thread of its own, and a chunk's bytes are hashed and written where
// they are received, so each of the k chunk fetches of an entry takes a client of its
// own: k chunks are then received, checked and written at once. A client made here has
// the same configuration as the entry's; its connections are kept for the next chunk.
class HttpLanes {
public:
    class Lease {
    public:
        Lease(std::shared_ptr<HttpLanes> owner, std::shared_ptr<api::HttpClient> client)
            : m_owner(std::move(owner)), m_client(std::move(client))
        {
        }
        Lease(Lease&& o) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease()
        {
            if (m_owner && m_client) m_owner->give_back(std::move(m_client));
        }
        const std::shared_ptr<api::HttpClient>& client() const { return m_client; }

    private:
        std::shared_ptr<HttpLanes> m_owner;
        std::shared_ptr<api::HttpClient> m_client;
    };

    // A free client, or a new one; `fallback` when none can be made.
    static Lease take(const std::shared_ptr<HttpLanes>& lanes, const std::shared_ptr<api::HttpClient>& fallback);

private:
    void give_back(std::shared_ptr<api::HttpClient> client);
    std::mutex m_mutex;
    std::vector<std::shared_ptr<api::HttpClient>> m_free;
};

// How one file task and a whole entry end.
struct TransferOutcome {
    enum class Kind { Completed, Stopped, PausedWithReason, Failed };
    Kind kind = Kind::Completed;
    std::string reason;            // PausedWithReason
    std::optional<AppError> error; // Failed

    static TransferOutcome completed() { return {}; }
    static TransferOutcome stopped() { return {Kind::Stopped, {}, std::nullopt}; }
    static TransferOutcome paused(std::string reason) { return {Kind::PausedWithReason, std::move(reason), std::nullopt}; }
    static TransferOutcome failed(AppError e) { return {Kind::Failed, {}, std::move(e)}; }
};

// The state one entry's transfer tasks share, built by the runner once the package
// rules have passed.
struct SharedTransfer {
    std::shared_ptr<TransferToken> token;
    std::shared_ptr<TransferSources> sources;
    std::shared_ptr<ByteCounter> downloaded;
    std::shared_ptr<AsyncSemaphore> permits;
    std::shared_ptr<HttpLanes> lanes;  // none: every chunk goes out on the entry's client
    std::uint64_t chunk_bytes = kChunkBytes;
};

}  // namespace qm
