#pragma once
// Takes one chunk answer's body on the HTTP client's thread: an accepted body goes
// straight into the target at the chunk's place (hashed on the way), an error answer's
// body is kept for its envelope, and anything else is not read at all.

#include "api/http.h"
#include "common/crypto.h"
#include "common/error.h"
#include "common/fd.h"
#include "common/shared_flag.h"
#include "download/engine/chunk_request.h"
#include "download/engine/chunks.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The entry's cancel or the file's stop.
inline bool flags_raised(const SharedFlag& cancel, const SharedFlag& file_stop)
{
    return cancel->load() || file_stop->load();
}

class ChunkSink final : public api::BodySink {
public:
    ChunkSink(const ChunkTask& t, bool direct, bool whole_file);
    ~ChunkSink() override;

    Result<bool> begin(long status, const std::vector<api::HttpHeader>& headers) override;
    Result<void> write(const char* data, std::size_t size) override;

    // Writes what is buffered at its place; false (and remembered) on failure.
    bool write_buffer();

    bool began() const { return m_began; }
    long status() const { return m_status; }
    ChunkAnswer kind() const { return m_kind; }
    bool stopped() const { return m_stopped; }
    // The system's error of a failed write, 0 while none failed.
    int write_error() const { return m_write_error; }
    const std::optional<AppError>& open_failure() const { return m_open_failure; }
    const std::optional<std::string>& etag() const { return m_etag; }
    const std::string& error_body() const { return m_error_body; }
    std::uint64_t bytes() const { return m_bytes; }
    int fd() const { return m_fd.get(); }
    // Whether the body's SHA-256 is the expected one (hex, in either case). Once only.
    bool digest_matches(std::string_view expected_hex);

private:
    // Ends the transfer early; the attempt is judged by what the sink recorded.
    static AppError end_transfer() { return AppError::message("chunk transfer ended by its sink"); }

    SharedFlag m_cancel;
    SharedFlag m_file_stop;
    std::shared_ptr<ByteCounter> m_counter;
    std::filesystem::path m_target;
    std::uint64_t m_first;
    std::uint64_t m_length;
    bool m_direct;
    bool m_whole_file;
    bool m_hashing;

    bool m_began = false;
    long m_status = 0;
    ChunkAnswer m_kind = ChunkAnswer::Retry;
    bool m_stopped = false;
    int m_write_error = 0;
    std::optional<AppError> m_open_failure;
    std::optional<std::string> m_etag;
    std::string m_error_body;
    Fd m_fd;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_written = 0;
    std::string m_buffer;
    Sha256 m_sha;
};

#ifdef QUELLMOOR_TESTING
namespace detail {
// Test builds only: asked before each write of a chunk's bytes into the package, with the
// package, the write's offset and its length. An errno it answers (ENOSPC, as a full disk
// gives) fails that write as the system would; 0 lets it go. None: no hook.
using PackageWriteHook = std::function<int(const std::filesystem::path& package, std::uint64_t offset, std::size_t length)>;
void set_package_write_hook(PackageWriteHook hook);
}  // namespace detail
#endif

}  // namespace qm
