#pragma once
// Fetching one chunk: choose a source, send the request, stream the body into the
// target at the chunk's place while hashing it, check the digest, flush the bytes to
// disk and enter the chunk into the journal. Retries with back-off until the chunk
// arrives, a stop flag is raised or an answer is final.

#include "api/client.h"
#include "common/async_semaphore.h"
#include "common/error.h"
#include "common/shared_flag.h"
#include "common/sync.h"
#include "download/engine/journal.h"
#include "download/engine/download_token.h"
#include "download/engine/timing.h"
#include "download/engine/transfer_state.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qm {

struct ChunkError {
    enum class Kind { Failed, Stopped, QuotaExceeded, Changed };
    Kind kind = Kind::Failed;
    std::optional<AppError> error;  // Failed
    std::string message;            // QuotaExceeded: the server's message

    static ChunkError failed(AppError e) { return {Kind::Failed, std::move(e), {}}; }
    static ChunkError stopped() { return {Kind::Stopped, std::nullopt, {}}; }
    static ChunkError quota(std::string message) { return {Kind::QuotaExceeded, std::nullopt, std::move(message)}; }
    static ChunkError changed() { return {Kind::Changed, std::nullopt, {}}; }
};
// None: the chunk arrived, passed its check and is in the journal.
using ChunkResult = std::optional<ChunkError>;

using SharedJournal = std::shared_ptr<MutexLocked<ChunkJournal>>;

struct ChunkTask {
    ApiClient client;
    SharedTransfer transfer;
    std::filesystem::path target;
    SharedJournal journal;
    std::filesystem::path journal_path;
    std::uint64_t index = 0;
    std::uint64_t first = 0;  // inclusive
    std::uint64_t last = 0;   // inclusive
    std::uint64_t file_size = 0;
    SharedFlag cancel;     // the entry's
    SharedFlag file_stop;  // raised when another chunk of the file has failed
    std::optional<std::string> expected_sha256;
    // For the first attempt's request; every request holds one of the transfer's permits
    // only until its body is in, so checking, flushing and journaling a chunk never
    // keeps the next one off the network.
    AsyncSemaphore::Permit permit;
    EngineTiming timing;
};

Task<ChunkResult> fetch_chunk(ChunkTask task);


}  // namespace qm
