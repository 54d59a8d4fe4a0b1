#include "download/engine/file_transfer.h"

#include "common/crypto.h"
#include "common/files.h"
#include "common/text.h"
#include "download/commands.h"
#include "download/engine/chunks.h"
#include "download/engine/journal.h"
#include "download/engine/task_group.h"
#include "download/safe_names.h"
#include "platform/trust.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 1'048'576;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

// Moves what is not the member's own file out of a download's way, as damaged state files
// are; one line says where it went. What cannot be moved fails the download with the
// reason, never silently: another user's file in a sticky folder stays theirs.
Result<void> put_aside(const fs::path& path, uid_t member)
{
    auto kept = keep_aside(path);
    if (kept.ok()) {
        std::fprintf(stderr, "quellmoor: %s was no file of the member's own; kept it as %s and started afresh\n",
                     path.c_str(), kept->c_str());
        return {};
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};  // gone meanwhile
    } else if (st.st_uid != member) {
        return AppError::message(path.string() +
                                 " belongs to another user of this computer. Ask them to remove it, or download to "
                                 "another folder.");
    }
    return AppError::message("Could not move " + path.string() + " aside: " + kept.error().detail());
}

// What stands at one of the download's own names (the package, its journal), judged by
// what opening it finds: the member's own regular file, open with `flags`; or nothing,
// when nothing was there or what was there is now kept aside. Anything else (another
// user's file, one that others may write, a link, a folder, a pipe) is never read as
// progress, nor written: whoever else can change it could hand the member a package of
// their own.
Result<Fd> members_own_file_at(const fs::path& path, int flags)
{
    const uid_t member = ::geteuid();
    Fd f(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f) {
        if (platform::is_members_own_file(f.get(), member)) {
            int status = ::fcntl(f.get(), F_GETFL);
            if (status >= 0) (void)::fcntl(f.get(), F_SETFL, status & ~O_NONBLOCK);
            return f;
        }
        f = Fd();
    } else {
        int err = errno;
        if (err == ENOENT) return Fd();
        // The member's own file that does not open is a fault to report, not a thing to move.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return Fd();
            return file_error(errno, path);
        }
        if (platform::is_members_own_file(path, member)) return file_error(err, path);
    }
    QM_TRY_VOID(put_aside(path, member));
    return Fd();
}

std::optional<std::uint64_t> length_of(const Fd& f)
{
    struct stat st {};
    if (!f || ::fstat(f.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_whole(const Fd& f, const fs::path& path)
{
    std::string text;
    std::string buffer(65536, '\0');
    for (;;) {
        ssize_t n = ::read(f.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return file_error(errno, path);
        if (n == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Reads `length` bytes at `offset` into the hash; false on a read failure or a short file.
bool hash_range(int fd, std::uint64_t offset, std::uint64_t length, Sha256& sha, std::string& buffer)
{
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Those of the candidate chunks whose bytes in the target match the plan; none when the
// cancel flag was raised meanwhile. A chunk without a digest to check against, or beyond
// the target's end, is not taken as done.
std::optional<std::vector<std::uint64_t>> verified_chunks(const fs::path& target, std::uint64_t size,
                                                          const std::vector<ChunkRef>& plan, const SharedFlag& cancel,
                                                          const std::vector<std::uint64_t>& candidates)
{
    std::vector<std::uint64_t> done;
    auto opened = members_own_file_at(target, O_RDONLY);
    if (!opened.ok() || !*opened) return done;
    const Fd f = std::move(opened).value();
    std::string buffer(kReadBlock, '\0');
    for (std::uint64_t i : candidates) {
        if (cancel->load()) return std::nullopt;
        auto expected = expected_chunk_sha256(plan, i);
        if (!expected) continue;
        Sha256 sha;
        if (!hash_range(f.get(), chunk_first_byte(i), chunk_length(size, i), sha, buffer)) continue;
        if (equals_ascii_nocase(to_hex(sha.finish()), *expected)) done.push_back(i);
    }
    return done;
}

Result<std::string> hash_whole_file(const fs::path& target)
{
    QM_TRY(Fd f, members_own_file_at(target, O_RDONLY));
    if (!f) return file_error(ENOENT, target);
    std::string buffer(kReadBlock, '\0');
    Sha256 sha;
    for (;;) {
        ssize_t n = ::read(f.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return file_error(errno, target);
        if (n == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return to_hex(sha.finish());
}

// Opens the member's own package (never truncating it) or creates it afresh: exclusively
// and never through a link, so nothing that took the name meanwhile is written. Then
// sets its final length.
Result<void> prepare_target(const fs::path& target, std::uint64_t size)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QM_TRY(Fd f, members_own_file_at(target, O_WRONLY));
        if (!f) {
            f = Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!f && errno == EEXIST) continue;  // something took the name since: judged again
            if (!f) return file_error(errno, target);
        }
        if (size <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            (void)::ftruncate(f.get(), static_cast<off_t>(size));
        return {};
    }
    return file_error(EEXIST, target);
}

// The journal at its name once judged: whether the member's own is there, and (when
// asked to read it) its record when it can be read and fits the file.
struct JournalOnDisk {
    bool there = false;
    std::optional<ChunkJournal> journal;
};

Result<JournalOnDisk> journal_on_disk(const fs::path& path, std::uint64_t size, bool read)
{
    JournalOnDisk on_disk;
    QM_TRY(Fd f, members_own_file_at(path, O_RDONLY));
    on_disk.there = bool(f);
    if (!f || !read) return on_disk;
    auto text = read_whole(f, path);
    if (!text.ok()) return on_disk;
    auto journal = read_chunk_journal(*text);
    if (journal && journal_fits(*journal, size)) on_disk.journal = std::move(journal);
    return on_disk;
}

// What the first look found at the download's names, once whatever is not the member's
// own file has been moved aside.
struct Stock {
    bool has_journal = false;
    std::optional<std::uint64_t> length;  // the package's
};

Result<Stock> take_stock(const fs::path& target, const fs::path& jpath)
{
    (void)create_dirs(target.parent_path());
    // What saves of the journal left when they were cut short; none of this file runs now.
    remove_atomic_write_leftovers(jpath, journal_temporary(jpath));
    Stock stock;
    QM_TRY(Fd package, members_own_file_at(target, O_RDONLY));
    stock.length = length_of(package);
    QM_TRY(Fd journal, members_own_file_at(jpath, O_RDONLY));
    stock.has_journal = bool(journal);
    return stock;
}

// After a failed pass the chunks that are not journaled hold nothing the next start
// keeps, yet their blocks stay taken: on a full disk (the failure itself, most often)
// nothing else could then be written, the queue file included, and every start would
// fail again. Their space goes back. The journaled chunks stay where they are and the
// package keeps its length, so the next start resumes from them; where the file system
// cannot punch holes, the package is cut after its last journaled chunk instead, and
// the next start checks it as it checks any package cut short.
void give_back_unjournaled(const fs::path& target, const fs::path& journal, std::uint64_t size)
{
    std::vector<std::uint64_t> journaled;
    if (auto on_disk = journal_on_disk(journal, size, true); on_disk.ok() && on_disk->journal)
        journaled = std::move(on_disk->journal->done);
    auto opened = members_own_file_at(target, O_WRONLY);
    if (!opened.ok() || !*opened) return;
    const Fd f = std::move(opened).value();
    auto is_journaled = [&journaled](std::uint64_t i) { return std::binary_search(journaled.begin(), journaled.end(), i); };
    auto end_of = [size](std::uint64_t i) { return chunk_first_byte(i) + chunk_length(size, i); };
    std::uint64_t kept_end = journaled.empty() ? 0 : end_of(journaled.back());
    const std::uint64_t count = chunk_count(size);
    for (std::uint64_t i = 0; i < count;) {
        if (is_journaled(i)) {
            ++i;
            continue;
        }
        std::uint64_t first = i;
        while (i < count && !is_journaled(i)) ++i;
        off_t from = static_cast<off_t>(chunk_first_byte(first));
        off_t length = static_cast<off_t>(end_of(i - 1)) - from;
        if (::fallocate(f.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, length) != 0) {
            (void)::ftruncate(f.get(), static_cast<off_t>(kept_end));
            return;
        }
    }
}

struct FileRun {
    const FileTaskInput& in;
    fs::path target;
    fs::path journal_path;
    std::optional<std::vector<ChunkRef>> plan;
    SharedFlag file_stop = make_shared_flag(false);
};

// What one finished chunk task means for the pass: its error, if any.
std::optional<ChunkError> error_of(TaskGroup<ChunkResult>::Finished finished)
{
    if (!finished.value) return ChunkError::failed(AppError::message("Download task failed: " + finished.abnormal));
    if (*finished.value) return std::move(**finished.value);
    return std::nullopt;
}

// Fetches every pending chunk with at most 2k of the file's chunks under way at once: a
// sliding window, so a new chunk starts as soon as any one has ended rather than when
// the slowest of its group has. The first failure raises the file's stop flag; no
// chunk starts after it, and the ones under way are waited for. The pass ends as its
// first failure does (none: every chunk is in).
Task<ChunkResult> chunk_loop(FileRun& run, SharedJournal journal)
{
    const FileTaskInput& in = run.in;
    std::uint64_t k = std::max<std::uint64_t>(in.concurrency, 1);
    std::size_t window = k > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                         : static_cast<std::size_t>(2 * k);
    run.file_stop->store(false);
    for (;;) {
        if (in.cancel->load()) co_return ChunkError::stopped();
        std::vector<std::uint64_t> pending;
        {
            auto j = co_await journal->lock();
            pending = pending_chunks(*j);
        }
        if (pending.empty()) co_return std::nullopt;

        TaskGroup<ChunkResult> tasks;
        ChunkResult failure;
        auto take = [&](TaskGroup<ChunkResult>::Finished finished) {
            auto error = error_of(std::move(finished));
            if (!error || failure) return;
            // A chunk stopped by another's failure is an echo of it; that failure's own
            // result is still to come and says how the pass ends.
            if (error->kind == ChunkError::Kind::Stopped && !in.cancel->load() && run.file_stop->load()) return;
            failure = std::move(*error);
            run.file_stop->store(true);
        };
        std::size_t next = 0;
        for (;;) {
            while (!failure && next < pending.size() && tasks.running() < window) {
                if (in.cancel->load()) {
                    failure = ChunkError::stopped();
                    break;
                }
                auto permit = co_await AsyncSemaphore::acquire(in.transfer.permits);
                // A chunk that failed while this one waited for its permit ends the pass,
                // also when it has only raised the file's stop flag so far.
                while (auto finished = tasks.try_next()) take(std::move(*finished));
                if (failure || run.file_stop->load()) break;
                std::uint64_t i = pending[next++];
                tasks.spawn(fetch_chunk(ChunkTask{
                    in.client, in.transfer, run.target, journal, run.journal_path, i, chunk_first_byte(i),
                    chunk_first_byte(i) + chunk_length(in.file.size_bytes, i) - 1, in.file.size_bytes, in.cancel,
                    run.file_stop, expected_chunk_sha256(run.plan, i), std::move(permit), in.timing}));
            }
            if (tasks.running() == 0) break;
            auto finished = co_await tasks.next();
            take(std::move(finished));
        }
        if (failure) co_return failure;
        if (run.file_stop->load()) co_return ChunkError::stopped();
    }
}

// A changed file is started afresh by the caller instead.
TransferOutcome outcome_of(ChunkError end)
{
    switch (end.kind) {
    case ChunkError::Kind::Stopped: return TransferOutcome::stopped();
    case ChunkError::Kind::QuotaExceeded: return TransferOutcome::paused(std::move(end.message));
    case ChunkError::Kind::Failed: return TransferOutcome::failed(std::move(*end.error));
    case ChunkError::Kind::Changed: break;
    }
    return TransferOutcome::completed();
}

// Bytes a resume keeps (a whole file in place, the pieces its journal lists) count as
// downloaded and as finished alike.
void count_kept(const SharedTransfer& transfer, std::uint64_t bytes)
{
    transfer.downloaded->add(bytes);
    transfer.finished->add(bytes);
}

// What the look at the disk before the first pass found: the file needs no pass (it is
// finished, or the entry was stopped meanwhile), or the pass may start from a package
// checked chunk by chunk.
struct Existing {
    std::optional<TransferOutcome> outcome;
    std::optional<ChunkJournal> checked;
};

// Makes the target's folder, clears what cut-short saves of the journal left, moves aside
// what is not the member's own at the package's and the journal's names, and takes a
// target of the right length without a journal as finished only once its bytes check
// out: against the chunk plan, else against the file's digest when there is one.
Task<Existing> check_what_exists(FileRun& run)
{
    const FileTaskInput& in = run.in;
    const std::uint64_t size = in.file.size_bytes;
    Existing existing;
    auto target = run.target;
    auto jpath = run.journal_path;
    auto look = [target, jpath] { return take_stock(target, jpath); };
    auto stock = co_await run_blocking(look);
    if (!stock.ok()) {
        existing.outcome = TransferOutcome::failed(std::move(stock).error());
        co_return existing;
    }
    if (stock->length != size || stock->has_journal) co_return existing;
    if (run.plan) {
        auto plan = *run.plan;
        auto cancel = in.cancel;
        auto check_chunks = [target, size, plan, cancel] {
            return verified_chunks(target, size, plan, cancel, pending_chunks(fresh_journal(size)));
        };
        auto done = co_await run_blocking(check_chunks);
        if (!done) {
            existing.outcome = TransferOutcome::stopped();
        } else if (done->size() == chunk_count(size)) {
            count_kept(in.transfer, size);
            existing.outcome = TransferOutcome::completed();
        } else {
            existing.checked = fresh_journal(size);
            existing.checked->done = std::move(*done);
        }
    } else if (!in.file.sha256 || !in.verify) {
        count_kept(in.transfer, size);
        existing.outcome = TransferOutcome::completed();
    } else {
        auto hash_target = [target] { return hash_whole_file(target); };
        auto digest = co_await run_blocking(hash_target);
        if (digest.ok() && equals_ascii_nocase(*digest, *in.file.sha256)) {
            count_kept(in.transfer, size);
            existing.outcome = TransferOutcome::completed();
        }
    }
    co_return existing;
}

// A pass's journal, ready with the target at its full size; or how the file ends.
struct PassStart {
    std::optional<ChunkJournal> journal;
    std::optional<TransferOutcome> outcome;
};

// The journal a pass starts from (the checked package's, the one on disk when it fits,
// else a fresh one), its chunks counted, and the journal and the target on disk.
Task<PassStart> prepare_pass(FileRun& run, std::optional<ChunkJournal>& checked)
{
    const FileTaskInput& in = run.in;
    const std::uint64_t size = in.file.size_bytes;
    PassStart start;
    auto jpath = run.journal_path;
    const bool read = !checked && size > 0;
    auto find_journal = [jpath, size, read] { return journal_on_disk(jpath, size, read); };
    auto on_disk = co_await run_blocking(find_journal);
    if (!on_disk.ok()) {
        start.outcome = TransferOutcome::failed(std::move(on_disk).error());
        co_return start;
    }
    ChunkJournal journal = fresh_journal(size);
    if (checked) {
        journal = std::move(*checked);
        checked.reset();
    } else if (on_disk->journal) {
        journal = std::move(*on_disk->journal);
    }

    // The journal says which chunks reached the package, but the package may have been
    // deleted or cut short since. Extending it would fill their place with zeros, so
    // they count only once their bytes check out, and without digests not at all; the
    // journal on disk then says so before the package grows.
    bool journal_changed = false;
    if (!journal.done.empty()) {
        auto target = run.target;
        auto measure = [target]() -> std::optional<std::uint64_t> {
            auto opened = members_own_file_at(target, O_RDONLY);
            return opened.ok() ? length_of(*opened) : std::nullopt;
        };
        auto length = co_await run_blocking(measure);
        if (!length || *length < size) {
            std::vector<std::uint64_t> kept;
            if (run.plan) {
                auto plan = *run.plan;
                auto cancel = in.cancel;
                auto listed = journal.done;
                auto check_listed = [target, size, plan, cancel, listed] {
                    return verified_chunks(target, size, plan, cancel, listed);
                };
                auto verified = co_await run_blocking(check_listed);
                if (!verified) {
                    start.outcome = TransferOutcome::stopped();
                    co_return start;
                }
                kept = std::move(*verified);
            }
            journal_changed = kept != journal.done;
            journal.done = std::move(kept);
        }
    }
    count_kept(in.transfer, done_bytes(journal));

    if (!on_disk->there || journal_changed) {
        auto saved = co_await save_journal_on_pool(journal, jpath);
        if (!saved.ok()) {
            start.outcome = TransferOutcome::failed(std::move(saved).error());
            co_return start;
        }
    }
    auto target = run.target;
    auto make_target = [target, size] { return prepare_target(target, size); };
    auto prepared = co_await run_blocking(make_target);
    if (!prepared.ok()) {
        start.outcome = TransferOutcome::failed(std::move(prepared).error());
        co_return start;
    }
    start.journal = std::move(journal);
    co_return start;
}

// Fetches what the journal lacks. A failed pass gives back the space of what it did not
// journal.
Task<ChunkResult> run_pass(FileRun& run, ChunkJournal& journal)
{
    const std::uint64_t size = run.in.file.size_bytes;
    ChunkResult end;
    if (size > 0) {
        auto shared = std::make_shared<MutexLocked<ChunkJournal>>(std::move(journal));
        end = co_await chunk_loop(run, shared);
    }
    if (end && end->kind == ChunkError::Kind::Failed) {
        auto target = run.target;
        auto jpath = run.journal_path;
        auto give_back = [target, jpath, size] { give_back_unjournaled(target, jpath, size); };
        co_await run_blocking(give_back);
    }
    co_return end;
}

// The counters as a pass starts, for a start from nothing to take the pass's bytes back.
struct CountsAtStart {
    std::uint64_t downloaded = 0;
    std::uint64_t finished = 0;
};

void take_back_since(ByteCounter& counter, std::uint64_t at_start)
{
    std::uint64_t now = counter.load();
    if (now > at_start) counter.subtract(now - at_start);
}

// A file that changed on the server starts again from nothing: what the pass counted
// comes off the counters, and the journal and the target go.
Task<void> start_over(FileRun& run, CountsAtStart at_start)
{
    const FileTaskInput& in = run.in;
    take_back_since(*in.transfer.downloaded, at_start.downloaded);
    take_back_since(*in.transfer.finished, at_start.finished);
    auto target = run.target;
    auto jpath = run.journal_path;
    auto remove_both = [target, jpath] {
        (void)::unlink(jpath.c_str());
        (void)::unlink(target.c_str());
    };
    co_await run_blocking(remove_both);
}

// Every chunk is in: the journal goes, and a file without a chunk plan is checked whole.
Task<TransferOutcome> after_pass(FileRun& run)
{
    const FileTaskInput& in = run.in;
    // A cancel now still stops the entry (the journal lists every chunk).
    if (in.cancel->load()) co_return TransferOutcome::stopped();
    auto jpath = run.journal_path;
    auto remove_journal = [jpath] { (void)::unlink(jpath.c_str()); };
    co_await run_blocking(remove_journal);
    if (!in.file.sha256 || !in.verify || run.plan) co_return TransferOutcome::completed();
    auto target = run.target;
    auto hash_whole = [target] { return hash_whole_file(target); };
    auto digest = co_await run_blocking(hash_whole);
    if (!digest.ok()) co_return TransferOutcome::failed(std::move(digest).error());
    if (!equals_ascii_nocase(*digest, *in.file.sha256)) {
        auto remove_target = [target] { (void)::unlink(target.c_str()); };
        co_await run_blocking(remove_target);
        in.transfer.finished->subtract(in.file.size_bytes);
        co_return TransferOutcome::failed(
            AppError::message(in.file.path + " failed its checksum and was removed. Try downloading it again."));
    }
    co_return TransferOutcome::completed();
}

}  // namespace

std::optional<std::vector<ChunkRef>> usable_chunk_plan(const ManifestFile& file, std::optional<std::uint64_t> chunk_bytes)
{
    if (chunk_bytes != kChunkBytes || !file.chunks) return std::nullopt;
    if (file.chunks->size() != chunk_count(file.size_bytes)) return std::nullopt;
    return *file.chunks;
}

std::optional<std::string> expected_chunk_sha256(const std::optional<std::vector<ChunkRef>>& plan, std::uint64_t index)
{
    if (!plan || index >= plan->size() || (*plan)[index].index != index) return std::nullopt;
    return (*plan)[index].sha256;
}

Task<TransferOutcome> download_file_task(FileTaskInput in)
{
    auto relative = safe_relative_path(in.file.path);
    if (!relative.ok()) co_return TransferOutcome::failed(AppError::message("The server sent an unsafe file path: " + in.file.path));
    FileRun run{in, in.root / *relative, {}, usable_chunk_plan(in.file, in.chunk_bytes)};
    run.journal_path = journal_path(run.target);

    Existing existing = co_await check_what_exists(run);
    if (existing.outcome) co_return std::move(*existing.outcome);
    // A second pass only after the file changed on the server, and no third.
    for (std::uint32_t restarts = 0;; ++restarts) {
        CountsAtStart at_start{in.transfer.downloaded->load(), in.transfer.finished->load()};
        PassStart start = co_await prepare_pass(run, existing.checked);
        if (start.outcome) co_return std::move(*start.outcome);
        ChunkResult end = co_await run_pass(run, *start.journal);
        if (!end) break;
        if (end->kind != ChunkError::Kind::Changed) co_return outcome_of(std::move(*end));
        if (restarts > 0)
            co_return TransferOutcome::failed(
                AppError::message("The file changed on the server while it was downloading. Start it again."));
        co_await start_over(run, at_start);
    }
    co_return co_await after_pass(run);
}

}  // namespace qm
