#include "install/extract.h"

#include "install/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <variant>

namespace qm {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr unsigned kMaxWorkers = 8;
constexpr unsigned kWorkersWhenUnknown = 2;
constexpr std::uint32_t kSymlinkBits = 0120000;

struct Job {
    fs::path output;
    std::uint64_t index;
    std::uint64_t size;
};

std::string os_text(int err)
{
    return describe_os_error(std::error_code(err, std::system_category()));
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// A file being written through a buffer of its own; the worker owns the buffer.
class BufferedFile {
public:
    BufferedFile(int fd, std::vector<std::byte>& buffer) : m_fd(fd), m_buffer(buffer) {}
    BufferedFile(const BufferedFile&) = delete;
    ~BufferedFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    // Answers the errno of a failed write, 0 on success.
    int write(std::span<const std::byte> data)
    {
        if (m_used + data.size() > m_buffer.size()) {
            if (int err = flush_buffer()) return err;
        }
        if (data.size() >= m_buffer.size()) return write_all(data);
        std::copy(data.begin(), data.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_used));
        m_used += data.size();
        return 0;
    }

    int finish()
    {
        if (int err = flush_buffer()) return err;
        int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR) return errno;
        return 0;
    }

private:
    int flush_buffer()
    {
        int err = write_all({m_buffer.data(), m_used});
        m_used = 0;
        return err;
    }
    int write_all(std::span<const std::byte> data)
    {
        const std::byte* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    int m_fd;
    std::vector<std::byte>& m_buffer;
    std::size_t m_used = 0;
};

using WorkerAnswer = std::variant<std::uint64_t, std::string>;

std::string path_text(const fs::path& p)
{
    return p.string();
}

// `handed` is a handle nobody else uses any more (the check's), taken over as it is.
WorkerAnswer extract_zip_worker(const fs::path& archive, const std::vector<Job>& jobs, unsigned w, unsigned n,
                                std::optional<ZipReader> handed)
{
    if (!handed) {
        auto opened = ZipReader::open_file(archive);
        if (!opened.ok()) return "Could not reopen the archive: " + opened.error().detail();
        handed.emplace(std::move(opened).value());
        if (auto dir = handed->read_directory(false); !dir.ok())
            return "Could not read the archive: " + dir.error().detail();
    }
    ZipReader& reader = *handed;

    std::vector<std::byte> read_buffer(kBufferSize);
    std::vector<std::byte> write_buffer(kBufferSize);
    std::uint64_t total = 0;
    for (std::size_t k = w; k < jobs.size(); k += n) {
        const Job& job = jobs[k];
        auto stream = reader.open_entry(job.index);
        if (!stream.ok()) return "Could not read an archive entry: " + stream.error().detail();
        int fd = ::open(job.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return "Could not create " + path_text(job.output) + ": " + os_text(errno);
        BufferedFile out(fd, write_buffer);
        for (;;) {
            auto got = stream->read(read_buffer);
            if (!got.ok()) return "Could not unpack " + path_text(job.output) + ": " + got.error().detail();
            if (*got == 0) break;
            if (int err = out.write({read_buffer.data(), *got}))
                return "Could not write " + path_text(job.output) + ": " + os_text(err);
            total += *got;
        }
        if (int err = out.finish()) return "Could not finish " + path_text(job.output) + ": " + os_text(err);
    }
    return total;
}

struct WorkerOutcome {
    bool abnormal = true;  // stays so when the worker never answered
    WorkerAnswer answer;
};

AppError with_prefix(const char* prefix, const AppError& e)
{
    return AppError::message(prefix + e.detail());
}

AppError create_error(const std::error_code& ec)
{
    return AppError::file(ec);
}

}  // namespace

namespace detail {

unsigned extraction_worker_count(unsigned processors, std::size_t jobs)
{
    unsigned n = processors == 0 ? kWorkersWhenUnknown : std::min(processors, kMaxWorkers);
    if (jobs < n) n = static_cast<unsigned>(jobs);
    return std::max(n, 1u);
}

unsigned logical_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name, bool has_nul)
{
    if (has_nul || name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.empty() || is_separator(name.front())) return std::nullopt;  // root, UNC or device prefix
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return std::nullopt;  // drive
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

}  // namespace detail

Result<ExtractStats> extract_zip(const fs::path& archive, const fs::path& destination, const ExtractOptions& options)
{
    QM_TRY(ZipReader reader, ZipReader::open_file(archive));
    if (auto dir = reader.read_directory(true); !dir.ok())
        return with_prefix("Could not read the archive: ", dir.error());

    std::unordered_set<std::string> claimed;
    std::vector<Job> jobs;
    const std::uint64_t count = reader.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (auto stream = reader.open_entry(i); !stream.ok())
            return with_prefix("Could not read an archive entry: ", stream.error());
        auto info = reader.entry(i);
        if (!info.ok()) return with_prefix("Could not read an archive entry: ", info.error());
        const ZipEntry& entry = *info;
        auto parts = detail::safe_entry_components(entry.name, entry.name_has_nul);
        if (!parts) continue;
        fs::path output = destination;
        std::string key;
        for (const auto& part : *parts) {
            output /= part;
            key += part;
            key += '/';
        }
        std::error_code ec;
        if (entry.is_dir) {
            fs::create_directories(output, ec);
            if (ec) return create_error(ec);
            continue;
        }
        if (entry.unix_mode && (*entry.unix_mode & kSymlinkBits) == kSymlinkBits) continue;
        if (!claimed.insert(std::move(key)).second)
            return AppError::message("The archive contains the same output path more than once: " + output.string());
        fs::create_directories(output.parent_path(), ec);
        if (ec) return create_error(ec);
        jobs.push_back({std::move(output), i, entry.size});
    }

    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.size > b.size; });

    unsigned processors = options.processor_count ? options.processor_count() : detail::logical_processors();
    const unsigned n = detail::extraction_worker_count(processors, jobs.size());

    // Worker 0 carries the largest file, so it takes over the check's handle instead of
    // reading the directory again: the other workers' readings contend on the C
    // library's time-zone lock (libzip converts every entry's DOS time), which would
    // delay the longest job. The checking thread only waits from here on.
    std::vector<std::optional<ZipReader>> handles(n);
    handles[0].emplace(std::move(reader));
    std::vector<WorkerOutcome> outcomes(n);
    {
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (unsigned w = 0; w < n; ++w) {
            try {
                threads.emplace_back([&, w] {
                    try {
                        outcomes[w].answer = extract_zip_worker(archive, jobs, w, n, std::move(handles[w]));
                        outcomes[w].abnormal = false;
                    } catch (...) {
                        // Reported below, after every worker has ended.
                    }
                });
            } catch (const std::system_error&) {
                // A worker that could not start counts as one that stopped.
            }
        }
        for (auto& t : threads) t.join();
    }

    ExtractStats stats;
    stats.workers = n;
    stats.files = jobs.size();
    for (unsigned w = 0; w < n; ++w) {
        const WorkerOutcome& o = outcomes[w];
        std::optional<AppError> failure;
        if (o.abnormal)
            failure = AppError::message("A ZIP extraction worker stopped unexpectedly");
        else if (auto* text = std::get_if<std::string>(&o.answer))
            failure = AppError::message(*text);
        if (failure) {
            // A worker nobody waited for any more that stopped abnormally takes the
            // whole task down with it.
            for (unsigned later = w + 1; later < n; ++later)
                if (outcomes[later].abnormal) throw std::runtime_error("a ZIP extraction worker stopped unexpectedly");
            return *failure;
        }
        stats.bytes += std::get<std::uint64_t>(o.answer);
    }
    return stats;
}

Result<std::uint64_t> extract_zip_task(const fs::path& archive, const fs::path& destination)
{
    QM_TRY(ExtractStats stats, extract_zip(archive, destination));
    return stats.bytes;
}

}  // namespace qm
