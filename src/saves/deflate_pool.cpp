/*
 * Reads and compresses files on worker threads while one consumer takes the results in index
 * order. Workers claim the next index under the mutex, do the slow work unlocked and publish the
 * result in that file's slot. The consumer calls wait(i), uses the slot, then calls release(i);
 * both calls can let workers claim more. One condition variable serves both sides, so changes are
 * announced with notify_all.
 */
#include "saves/deflate_pool.h"

#include "install/extract.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::saves::detail {

namespace {

// The first size refused: 4294967296 bytes no longer fit a 32-bit size field, 4294967295 still do.
constexpr std::uint64_t kEntryLimit = std::uint64_t(1) << 32;  // the archive has no Zip64
constexpr std::uint64_t kHeldLimit = 256ull << 20;           // read ahead only while less is held
constexpr int kLevel = 6;
constexpr std::size_t kSpareLimit = 8u << 20;  // larger buffers go back to the system

AppError os_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

// The whole file into `bytes`, read through one descriptor until its end.
Result<void> read_whole(const SaveFileEntry& file, Buffer& bytes)
{
    int fd = ::open(file.full_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return os_error(err);
    }
    // A 10-byte file gets 11 bytes of room: one read takes 10, the next finds the end in the spare
    // byte. With exactly 10, the buffer would have to double just to see the end.
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);  // the extra byte shows a file that grew
    std::size_t used = 0;
    for (;;) {
        // The second argument keeps the bytes read so far; without it, growing would lose them.
        if (used == bytes.capacity()) bytes.reserve(bytes.capacity() * 2, used);
        ssize_t n = ::read(fd, bytes.data() + used, bytes.capacity() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used >= kEntryLimit) break;
    }
    ::close(fd);
    if (used >= kEntryLimit)
        return AppError::file(file.match_path + " is 4 GiB or larger, more than a save archive can hold");
    bytes.set_size(used);
    return {};
}

// One Deflate stream per worker, reset for every file.
class Deflater {
public:
    Deflater()
    {
        // Negative window bits give raw Deflate without the zlib header and trailer, as a ZIP
        // entry needs.
        if (deflateInit2(&m_z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void run(DeflatedFile& out)
    {
        const auto* in = reinterpret_cast<const Bytef*>(out.raw.data());
        out.size = out.raw.size();
        uLong crc = crc32(0, Z_NULL, 0);
        // crc32 takes a 32-bit length, so large files go in pieces of 1 GiB: 2.5 GiB makes three.
        // An empty file skips the loop and keeps the CRC 0.
        for (std::uint64_t done = 0; done < out.size;) {
            auto n = static_cast<uInt>(std::min<std::uint64_t>(out.size - done, 1u << 30));
            crc = crc32(crc, in + done, n);
            done += n;
        }
        out.crc = static_cast<std::uint32_t>(crc);

        // Starts a new stream while keeping the memory zlib has already allocated.
        deflateReset(&m_z);
        out.packed.reserve(deflateBound(&m_z, static_cast<uLong>(out.size)));
        m_z.next_in = const_cast<Bytef*>(in);
        m_z.avail_in = static_cast<uInt>(out.size);
        m_z.next_out = reinterpret_cast<Bytef*>(out.packed.data());
        m_z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.packed.capacity(), 0xFFFFFFFFu));
        // The whole input is given in one call, so any other result means an incomplete stream;
        // work() turns the exception into the file's error.
        if (deflate(&m_z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
        out.packed.set_size(out.packed.capacity() - m_z.avail_out);
    }

private:
    z_stream m_z{};
};

}  // namespace

// Never shrinks, and drops the old bytes beyond `keep`. The recorded size is left alone, so
// callers set it after filling the buffer.
void Buffer::reserve(std::size_t n, std::size_t keep)
{
    if (n <= m_capacity) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    if (keep) std::memcpy(bigger.get(), m_data.get(), keep);
    m_data = std::move(bigger);
    m_capacity = n;
}

unsigned deflate_workers(std::size_t files)
{
    return qm::detail::extraction_worker_count(qm::detail::logical_processors(), files);
}

DeflatePool::DeflatePool(const std::vector<SaveFileEntry>& files, unsigned workers)
    : m_files(files), m_slots(files.size()), m_window(2 * std::max(workers, 1u))
{
    // Started in the body, when the members that work() uses are already built.
    for (unsigned w = 0; w < workers; ++w) m_workers.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool()
{
    {
        std::lock_guard lk(m_mutex);
        // Set under the mutex, so that a worker about to sleep cannot miss it. A worker busy with
        // a file finishes that file before it stops.
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_workers) t.join();
}

// Call with the mutex held. With 4 workers the window is 8, so while file 10 is the highest asked
// for, files up to 18 may be claimed.
bool DeflatePool::may_claim() const
{
    if (m_next >= m_files.size() || m_next > m_asked + m_window) return false;
    return m_next <= m_asked || m_held < kHeldLimit;  // the file asked for never waits for memory
}

Buffer DeflatePool::spare()
{
    if (m_spares.empty()) return {};
    Buffer b = std::move(m_spares.back());
    m_spares.pop_back();
    return b;
}

void DeflatePool::work()
{
    std::unique_ptr<Deflater> deflater;
    std::unique_lock lk(m_mutex);
    for (;;) {
        m_changed.wait(lk, [this] { return m_stop || may_claim(); });
        if (m_stop) return;
        // Claimed under the lock, so no two workers take the same file.
        std::size_t i = m_next++;
        DeflatedFile done;
        done.raw = spare();
        done.packed = spare();
        lk.unlock();
        try {
            // Made inside the try, so that a failed zlib setup becomes this file's error instead
            // of an exception that ends the process. The next file tries again.
            if (!deflater) deflater = std::make_unique<Deflater>();
            if (auto read = read_whole(m_files[i], done.raw); read.ok())
                deflater->run(done);
            else
                done.error = std::move(read).error();
        } catch (const std::exception& e) {
            done.error = AppError::message(std::string("Could not finish the save archive: ") + e.what());
        }
        lk.lock();
        // Counted by capacity and only once finished; files still in work are not in the sum,
        // which can therefore pass kHeldLimit.
        m_held += done.raw.capacity() + done.packed.capacity();
        // Set for a failed file too, or wait() would block for good; the caller has to look at
        // `error`.
        done.ready = true;
        m_slots[i] = std::move(done);
        m_changed.notify_all();
    }
}

// Asking for a higher index moves the window on and wakes the workers. The reference stays valid
// after unlocking because m_slots is never resized and a worker writes a slot once, before it is
// ready.
DeflatedFile& DeflatePool::wait(std::size_t i)
{
    std::unique_lock lk(m_mutex);
    if (i > m_asked) {
        m_asked = i;
        m_changed.notify_all();
    }
    m_changed.wait(lk, [&] { return m_slots[i].ready; });
    return m_slots[i];
}

void DeflatePool::release(std::size_t i)
{
    std::lock_guard lk(m_mutex);
    DeflatedFile& f = m_slots[i];
    // Takes off what work() added, so it must come before the buffers are moved away.
    m_held -= f.raw.capacity() + f.packed.capacity();
    // Spares are not part of m_held but have their own bound: with 8 workers, at most 16 buffers
    // of up to 8 MiB, 128 MiB in all.
    for (Buffer* b : {&f.raw, &f.packed}) {
        // Keep a few for the files to come; their pages are already mapped.
        if (m_spares.size() < m_window && b->capacity() <= kSpareLimit) m_spares.push_back(std::move(*b));
        *b = Buffer{};
    }
    // Less memory held may let a waiting worker claim its next file.
    m_changed.notify_all();
}

}  // namespace qm::saves::detail
