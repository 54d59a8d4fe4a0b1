#include "install/extract.h"

#include "install/zip_entry_reader.h"
#include "install/zip_output.h"
#include "install/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <variant>

namespace qm {

namespace {

using detail::BufferedFile;
using detail::LastFolder;

constexpr std::size_t kBufferSize = 1 << 20;
constexpr unsigned kMaxWorkers = 8;
constexpr unsigned kWorkersWhenUnknown = 2;
constexpr std::uint32_t kSymlinkBits = 0120000;

struct Job {
    fs::path output;                 // for messages: the destination joined with `parts`
    std::vector<std::string> parts;  // the entry's ordinary components below the destination
    std::uint64_t index;
    ZipEntryPlace place;  // from the check's one reading of the directory
    std::optional<std::uint32_t> unix_mode;  // the entry's mode, when it was made on Unix
};

std::string os_text(int err)
{
    return describe_os_error(std::error_code(err, std::system_category()));
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

using WorkerAnswer = std::variant<std::uint64_t, std::string>;

std::string path_text(const fs::path& p)
{
    return p.string();
}

// `destination` is the destination folder's descriptor, shared by all workers. The jobs
// carry where each entry lies, so a worker reads no directory of its own.
WorkerAnswer extract_zip_worker(const fs::path& archive, int destination, const std::vector<Job>& jobs, unsigned w,
                                unsigned n)
{
    auto opened = ZipEntryReader::open_file(archive);
    if (!opened.ok()) return "Could not reopen the archive: " + opened.error().detail();
    ZipEntryReader& reader = *opened;

    // Left uninitialised: pages a worker of small files never reaches cost no memory.
    auto read_memory = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
    auto write_memory = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
    const std::span<std::byte> read_buffer(read_memory.get(), kBufferSize);
    const std::span<std::byte> write_buffer(write_memory.get(), kBufferSize);
    std::uint64_t total = 0;
    LastFolder folder;
    for (std::size_t k = w; k < jobs.size(); k += n) {
        const Job& job = jobs[k];
        if (auto entry = reader.open_entry(job.place, job.index); !entry.ok())
            return "Could not read an archive entry: " + entry.error().detail();
        Fd file;
        // Jobs go by size, so a worker's files seldom share a folder: most are made in
        // one call from the destination, the rest the careful way.
        int err = detail::create_new_file_beneath(destination, job.parts, file);
        if (err) err = folder.open(destination, job.parts);
        if (!err && file.get() < 0) err = detail::create_file_at(folder.fd.get(), job.parts.back(), file);
        if (err) return "Could not create " + path_text(job.output) + ": " + os_text(err);
        // A native game's helpers and the programs its launcher script runs need theirs.
        if (job.unix_mode) detail::apply_execute_bits(file.get(), *job.unix_mode);
        BufferedFile out(file.release(), write_buffer);
        for (;;) {
            auto got = reader.read(read_buffer);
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
    QM_TRY(ZipReader opened, ZipReader::open_file(archive));
    // The check's reading of the directory is the only one; it is let go before the
    // workers start, which find their entries through the jobs.
    std::optional<ZipReader> check(std::move(opened));
    ZipReader& reader = *check;
    if (auto dir = reader.read_directory(true); !dir.ok())
        return with_prefix("Could not read the archive: ", dir.error());
    Fd destination_fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destination_fd.get() < 0) return AppError::file(std::error_code(errno, std::system_category()));

    std::unordered_set<std::string> claimed;
    std::unordered_set<std::string> made;  // folders made or found by this check
    // Makes the folder of the first `count` components, once per folder.
    auto make_folders = [&](const std::vector<std::string>& parts, std::size_t count) -> Result<void> {
        std::string key;
        for (std::size_t i = 0; i < count; ++i) (key += parts[i]) += '/';
        if (count == 0 || made.count(key)) return {};
        Fd folder;
        if (int err = detail::open_folders(destination_fd.get(), parts, count, true, folder))
            return create_error(std::error_code(err, std::system_category()));
        for (std::size_t i = count; i > 0 && made.insert(key).second; --i)
            key.resize(key.size() - parts[i - 1].size() - 1);
        return {};
    };
    std::vector<Job> jobs;
    const std::uint64_t count = reader.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto info = reader.entry(i);
        if (!info.ok()) return with_prefix("Could not read an archive entry: ", info.error());
        const ZipEntry& entry = *info;
        auto place = reader.entry_place(entry);
        if (!place.ok()) return with_prefix("Could not read an archive entry: ", place.error());
        // A damaged local header would otherwise surface only in a worker, after other
        // files were written.
        if (auto local = reader.check_local_header(i); !local.ok())
            return with_prefix("Could not read an archive entry: ", local.error());
        auto parts = detail::safe_entry_components(entry.name, entry.name_has_nul);
        if (!parts) continue;
        fs::path output = destination;
        std::string key;
        for (const auto& part : *parts) {
            output /= part;
            key += part;
            key += '/';
        }
        if (entry.is_dir) {
            QM_TRY_VOID(make_folders(*parts, parts->size()));
            continue;
        }
        if (entry.unix_mode && (*entry.unix_mode & kSymlinkBits) == kSymlinkBits) continue;
        if (!claimed.insert(std::move(key)).second)
            return AppError::message("The archive contains the same output path more than once: " + output.string());
        QM_TRY_VOID(make_folders(*parts, parts->size() - 1));
        jobs.push_back({std::move(output), std::move(*parts), i, *place,
                        entry.made_on_unix ? entry.unix_mode : std::nullopt});
    }

    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.place.size > b.place.size; });

    unsigned processors = options.processor_count ? options.processor_count() : detail::logical_processors();
    const unsigned n = detail::extraction_worker_count(processors, jobs.size());

    check.reset();
    std::vector<WorkerOutcome> outcomes(n);
    {
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (unsigned w = 0; w < n; ++w) {
            try {
                threads.emplace_back([&, w] {
                    try {
                        outcomes[w].answer =
                            extract_zip_worker(archive, destination_fd.get(), jobs, w, n);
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
