#include "download/engine/package_file.h"

#include "common/crypto.h"
#include "common/fd.h"
#include "common/files.h"
#include "common/text.h"
#include "download/commands.h"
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
Result<Fd> open_own_or_put_aside(const fs::path& path, int flags)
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

// Gives the package its final length. A file system that cannot lengthen a file by
// setting its length (FAT through FUSE) gets it from the file's last byte, which fills
// what lies before with zeros: the chunks are written side by side, and one that
// lengthened the file there while another wrote would lose the other's bytes.
void set_length(const Fd& f, std::uint64_t size)
{
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return;
    const auto length = length_of(f);
    if (length == size || ::ftruncate(f.get(), static_cast<off_t>(size)) == 0) return;
    if (length && *length < size) {
        const char zero = 0;
        (void)::pwrite(f.get(), &zero, 1, static_cast<off_t>(size - 1));
    }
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

std::optional<std::vector<std::uint64_t>> verified_chunks(const fs::path& target, std::uint64_t size,
                                                          const std::vector<ChunkRef>& plan, const SharedFlag& cancel,
                                                          const std::vector<std::uint64_t>& candidates)
{
    std::vector<std::uint64_t> done;
    auto opened = open_own_or_put_aside(target, O_RDONLY);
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
    QM_TRY(Fd f, open_own_or_put_aside(target, O_RDONLY));
    if (!f) return file_error(ENOENT, target);
    Sha256 sha;
    auto hash = [&sha](std::string_view bytes) { sha.update(bytes.data(), bytes.size()); };
    if (auto failed = read_blocks(f.get(), kReadBlock, hash)) return file_error(failed.value(), target);
    return to_hex(sha.finish());
}

Result<void> prepare_target(const fs::path& target, std::uint64_t size)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QM_TRY(Fd f, open_own_or_put_aside(target, O_WRONLY));
        if (!f) {
            f = Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!f && errno == EEXIST) continue;  // something took the name since: judged again
            if (!f) return file_error(errno, target);
        }
        set_length(f, size);
        return {};
    }
    return file_error(EEXIST, target);
}

Result<JournalOnDisk> journal_on_disk(const fs::path& path, std::uint64_t size, bool read)
{
    JournalOnDisk on_disk;
    QM_TRY(Fd f, open_own_or_put_aside(path, O_RDONLY));
    on_disk.there = bool(f);
    if (!f || !read) return on_disk;
    auto text = read_to_end(f.get());
    if (!text.ok()) return on_disk;
    auto journal = read_chunk_journal(*text);
    if (journal && journal_fits(*journal, size)) on_disk.journal = std::move(journal);
    return on_disk;
}

Result<Stock> take_stock(const fs::path& target, const fs::path& jpath)
{
    (void)create_dirs(target.parent_path());
    // What saves of the journal left when they were cut short; none of this file runs now.
    remove_atomic_write_leftovers(jpath, journal_temporary(jpath));
    Stock stock;
    QM_TRY(Fd package, open_own_or_put_aside(target, O_RDONLY));
    stock.length = length_of(package);
    QM_TRY(Fd journal, open_own_or_put_aside(jpath, O_RDONLY));
    stock.has_journal = bool(journal);
    return stock;
}

void give_back_unjournaled(const fs::path& target, const fs::path& journal, std::uint64_t size)
{
    std::vector<std::uint64_t> journaled;
    if (auto on_disk = journal_on_disk(journal, size, true); on_disk.ok() && on_disk->journal)
        journaled = std::move(on_disk->journal->done);
    auto opened = open_own_or_put_aside(target, O_WRONLY);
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

std::optional<std::uint64_t> own_package_length(const fs::path& target)
{
    auto opened = open_own_or_put_aside(target, O_RDONLY);
    return opened.ok() ? length_of(*opened) : std::nullopt;
}

}  // namespace qm
