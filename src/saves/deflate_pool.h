#pragma once
// Compressing save files ahead of the ZIP writer on a few threads. Each file is read once,
// whole; its bytes stay until the content digest has taken them, and its Deflate stream
// until the writer has copied it. Only a bounded window of files is held at a time.

#include "common/result.h"
#include "saves/snapshot.h"

#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm::saves::detail {

// Bytes without the zero-filling of std::string, so a reused one costs no page faults.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& o) noexcept
        : m_data(std::move(o.m_data)), m_capacity(std::exchange(o.m_capacity, 0)), m_size(std::exchange(o.m_size, 0))
    {
    }
    Buffer& operator=(Buffer&& o) noexcept
    {
        m_data = std::move(o.m_data);
        m_capacity = std::exchange(o.m_capacity, 0);
        m_size = std::exchange(o.m_size, 0);
        return *this;
    }

    char* data() { return m_data.get(); }
    const char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    // Room for `n` bytes; the first `keep` are kept when it has to grow.
    void reserve(std::size_t n, std::size_t keep = 0);
    void set_size(std::size_t n) { m_size = n; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

struct DeflatedFile {
    Buffer raw;     // the bytes as read
    Buffer packed;  // raw Deflate at level 6
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::optional<AppError> error;  // the file could not be read
    bool ready = false;
};

class DeflatePool {
public:
    DeflatePool(const std::vector<SaveFileEntry>& files, unsigned workers);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // File i, compressed; blocks until it is. Files are compressed ahead of the highest
    // index asked for, in order.
    DeflatedFile& wait(std::size_t i);
    // Frees what file i still holds.
    void release(std::size_t i);

private:
    void work();
    bool may_claim() const;
    Buffer spare();

    const std::vector<SaveFileEntry>& m_files;
    std::vector<DeflatedFile> m_slots;
    std::vector<Buffer> m_spares;  // buffers of released files, for the next ones
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;    // the next file a worker takes
    std::size_t m_asked = 0;   // the highest file asked for
    std::uint64_t m_held = 0;  // bytes held by files not yet released
    std::size_t m_window;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

// The number of compressing threads for `files` files on this machine: the processor
// count capped at 8, never more than the files, at least 1.
unsigned deflate_workers(std::size_t files);

}  // namespace qm::saves::detail
