#pragma once
// What the tasks of one entry's transfer share: the download token, the sources with
// their measurements, the downloaded- and finished-bytes counters, the limit on concurrent chunk
// fetches and the HTTP clients the chunks go out on.
//
// Lock order: an entry's snapshot, then the sources list. The token, the list, the
// refresh instant and a file's journal each have a mutex of their own, and no task
// holds two of them at once.

#include "common/async_semaphore.h"
#include "common/sync.h"
#include "download/engine/download_token.h"
#include "download/engine/http_lanes.h"
#include "download/engine/journal.h"
#include "download/engine/timing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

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

// Built by the runner once the package rules have passed.
struct SharedTransfer {
    std::shared_ptr<TransferToken> token;
    std::shared_ptr<TransferSources> sources;
    std::shared_ptr<ByteCounter> downloaded;
    // Raised only by what a resume keeps: a piece once the journal lists it, a whole file
    // found in place; lowered only when a file starts again from nothing.
    std::shared_ptr<ByteCounter> finished;
    std::shared_ptr<AsyncSemaphore> permits;
    std::shared_ptr<HttpLanes> lanes;  // none: every chunk goes out on the entry's client
    std::uint64_t chunk_bytes = kChunkBytes;
};

}  // namespace qm
