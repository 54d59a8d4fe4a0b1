#include "download/engine/chunk_sink.h"

#include "common/files.h"
#include "common/test_hook.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qm {

namespace {

// Body bytes are written in blocks of this size rather than as each small piece arrives.
constexpr std::size_t kWriteBlock = 512 * 1024;
// An error answer's body is read up to this many bytes; an envelope is far smaller.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

detail::TestHook<int(const std::filesystem::path&, std::uint64_t, std::size_t)> g_write_hook;

}  // namespace

#ifdef QUELLMOOR_TESTING
namespace detail {
void set_package_write_hook(PackageWriteHook hook)
{
    g_write_hook.set(std::move(hook));
}
}  // namespace detail
#endif

ChunkSink::ChunkSink(const ChunkTask& t, bool direct, bool whole_file)
    : m_cancel(t.cancel), m_file_stop(t.file_stop), m_counter(t.transfer.downloaded), m_target(t.target),
      m_first(t.first), m_length(t.last - t.first + 1), m_direct(direct), m_whole_file(whole_file),
      m_hashing(t.expected_sha256.has_value())
{
}

ChunkSink::~ChunkSink() = default;

Result<bool> ChunkSink::begin(long status, const std::vector<api::HttpHeader>& headers)
{
    m_began = true;
    m_status = status;
    m_kind = classify_chunk_answer(m_direct, status, m_whole_file);
    if (m_kind == ChunkAnswer::ErrorAnswer) return true;
    if (m_kind != ChunkAnswer::Accepted) return end_transfer();
    for (const auto& h : headers) {
        if (equals_ascii_nocase(h.name, "etag")) {
            m_etag = h.value;
            break;
        }
    }
    // The file transfer created the target at its full size; it is never created here,
    // nor reached through a link planted since.
    auto opened = open_regular_file(m_target, O_WRONLY);
    if (!opened.ok()) {
        m_open_failure = std::move(opened).error();
        return end_transfer();
    }
    m_fd = std::move(opened).value();
    m_buffer.reserve(kWriteBlock);
    return true;
}

Result<void> ChunkSink::write(const char* data, std::size_t size)
{
    if (m_kind == ChunkAnswer::ErrorAnswer) {
        std::size_t room = kErrorBodyLimit - m_error_body.size();
        m_error_body.append(data, std::min(room, size));
        if (size > room) return end_transfer();
        return {};
    }
    if (flags_raised(m_cancel, m_file_stop)) {
        m_stopped = true;
        return end_transfer();
    }
    std::uint64_t room = m_length - m_bytes;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
    if (take > 0) {
        if (m_hashing) m_sha.update(data, take);
        m_buffer.append(data, take);
        m_bytes += take;
        m_counter->add(take);
        if (m_buffer.size() >= kWriteBlock && !write_buffer()) return end_transfer();
    }
    // Bytes beyond the chunk are dropped; there is no point in receiving them.
    if (take < size) return end_transfer();
    return {};
}

bool ChunkSink::write_buffer()
{
    const char* p = m_buffer.data();
    std::size_t left = m_buffer.size();
    while (left > 0) {
        if (int refused = g_write_hook.ask(0, m_target, m_first + m_written, left); refused != 0) {
            m_write_error = refused;
            return false;
        }
        ssize_t n = ::pwrite(m_fd.get(), p, left, static_cast<off_t>(m_first + m_written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_write_error = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        m_written += static_cast<std::uint64_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool ChunkSink::digest_matches(std::string_view expected_hex)
{
    return equals_ascii_nocase(to_hex(m_sha.finish()), expected_hex);
}

}  // namespace qm
