#pragma once
// Time as the engine sees it: the clock its waits go through and the timings a test may
// shorten.

#include "api/http.h"
#include "common/executor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qm {

using SteadyTime = std::chrono::steady_clock::time_point;

// Back-offs and retry waits go through `sleep`, so tests run them scaled down and can
// read which waits were asked for.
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

// The wait before a retry: 500 ms doubled `doublings` times, at most 60 s. Each caller
// counts its own way: a chunk's first retry waits 1 s, a manifest's first 0.5 s.
std::chrono::milliseconds retry_wait(std::uint32_t doublings);

// The defaults are the product's.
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

}  // namespace qm
