/*
 * Packs a list of save files into one ZIP through libzip and reports what went in, with the hash
 * and size of the finished archive. Registering an entry only ties an index to a callback; the
 * data moves inside zip_close, which runs entry_callback for one entry after another. The callback
 * takes compressed bytes from the DeflatePool, hands the raw bytes to the digest on open, and
 * releases the file on close. PackState joins these steps and carries the first failure back out
 * past libzip. List order, archive index and digest order must therefore stay the same.
 */
#include "saves/archive.h"

#include "common/files.h"
#include "saves/deflate_pool.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::saves {

namespace {

// A DOS date packs years since 1980 above bit 9, the month from bit 5 and the day in the low five
// bits: 0x0021 is 0 << 9 | 1 << 5 | 1. A fixed stamp keeps the time of packing out of the entries.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr std::uint32_t kUnixFileMode = 0100644;
constexpr std::size_t kHashPiece = 131072;

AppError os_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

// Shared by the sources of one archive. It holds references, so the file list and the pool must
// outlive it.
struct PackState {
    const std::vector<SaveFileEntry>& files;
    detail::DeflatePool& pool;
    SaveDigest digest;
    std::size_t next = 0;             // the entry libzip must open next
    std::optional<AppError> failure;  // why a source refused, in our words
};

// One entry's data, compressed ahead by the pool. libzip copies it as it stands (the
// stat names its method, sizes and CRC), one entry after the other in index order.
struct EntrySource {
    PackState* state;
    std::size_t index;
    std::size_t offset = 0;
    zip_error_t error;

    // Keeps the first failure only, since libzip reports no more than its own code and
    // write_save_archive prefers this cause. The -1 is what tells libzip that the command failed.
    zip_int64_t fail(AppError why, int zip_code)
    {
        if (!state->failure) state->failure = std::move(why);
        zip_error_set(&error, zip_code, 0);
        return -1;
    }
};

zip_int64_t entry_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* src = static_cast<EntrySource*>(user);
    PackState& state = *src->state;
    switch (cmd) {
    // No seek command is offered, so an entry is read from front to back.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
        // Blocks until a worker has finished the file, because sizes and CRC are only known then.
        // A file that could not be read is refused here, before its data is asked for.
        detail::DeflatedFile& f = state.pool.wait(src->index);
        if (f.error) return src->fail(*f.error, ZIP_ER_READ);
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
        st->size = f.size;
        st->comp_size = f.packed.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = f.crc;
        st->encryption_method = ZIP_EM_NONE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN: {
        // The digest runs in entry order over each file once; any other order would
        // record a digest that describes nothing, so it stops the archive instead.
        if (src->index != state.next)
            return src->fail(AppError::message("Could not finish the save archive: entries were written out of order"),
                             ZIP_ER_INTERNAL);
        detail::DeflatedFile& f = state.pool.wait(src->index);
        if (f.error) return src->fail(*f.error, ZIP_ER_READ);
        // The digest takes the raw bytes, the very buffer that was compressed, so a file changed
        // on disk in the meantime cannot make the two differ.
        state.digest.begin_file(state.files[src->index]);
        state.digest.add_contents(f.raw.data(), f.raw.size());
        src->offset = 0;
        ++state.next;
        return 0;
    }
    case ZIP_SOURCE_READ: {
        detail::DeflatedFile& f = state.pool.wait(src->index);
        // With 100000 packed bytes and a len of 65536, the calls return 65536, 34464 and then 0,
        // which libzip takes as the end of the data.
        std::size_t n = std::min<std::size_t>(len, f.packed.size() - src->offset);
        std::memcpy(data, f.packed.data() + src->offset, n);
        src->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    // Gives the buffers back to the pool, which lets workers go further ahead. The packed bytes
    // are gone afterwards.
    case ZIP_SOURCE_CLOSE: state.pool.release(src->index); return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    // Nothing to free: the sources vector in write_save_archive owns the EntrySource.
    case ZIP_SOURCE_FREE: return 0;
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

std::string zip_cause(zip_t* za)
{
    return zip_strerror(za);
}

Result<std::pair<std::string, std::uint64_t>> hash_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    Sha256 sha;
    std::vector<char> buffer(kHashPiece);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int err = errno;
    ::close(fd);
    if (rc != 0) return os_error(err);
    return std::pair{to_hex(sha.finish()), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

// Adds the files in list order to a fresh archive, so that file i is also entry i, then lets
// zip_close pull the data through the callbacks. Once the archive is open, a failure discards it
// before returning.
Result<SaveSnapshot> write_save_archive(const std::vector<SaveFileEntry>& files, std::string root,
                                        const fs::path& archive)
{
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t e;
        // There is no zip_t to ask after a failed open. For a system error this call picks up the
        // current errno, so nothing that could change errno may come before it.
        zip_error_init_with_code(&e, code);
        std::string cause = zip_error_strerror(&e);
        int sys = zip_error_code_system(&e);
        zip_error_fini(&e);
        if (sys != 0) return os_error(sys);
        return AppError::message("Could not finish the save archive: " + cause);
    }
    // The workers start reading at once, while the entries are still being registered. Declared
    // before state and sources, the pool is destroyed after them, and its destructor joins the
    // threads on each return path.
    detail::DeflatePool pool(files, detail::deflate_workers(files.size()));
    PackState state{files, pool, {}, 0, std::nullopt};
    std::vector<std::unique_ptr<EntrySource>> sources;
    sources.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto src = std::make_unique<EntrySource>();
        src->state = &state;
        src->index = i;
        zip_error_init(&src->error);
        zip_source_t* zs = zip_source_function(za, entry_callback, src.get());
        std::string cause;
        zip_int64_t index = -1;
        if (zs) {
            index = zip_file_add(za, files[i].match_path.c_str(), zs, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                cause = zip_cause(za);
                // libzip owns a source only once zip_file_add has succeeded; until then it must be
                // freed here.
                zip_source_free(zs);
            }
        } else {
            cause = zip_cause(za);
        }
        // Stored before the checks below, because zip_discard still calls back into the sources it
        // frees.
        sources.push_back(std::move(src));
        auto idx = static_cast<zip_uint64_t>(index);
        // A negative index ends the chain before idx is used. The Unix mode belongs in the upper
        // 16 bits of the attributes: 0100644 is 0x81A4, giving 0x81A40000.
        if (index < 0 || zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(za, idx, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, kUnixFileMode << 16) != 0) {
            if (cause.empty()) cause = zip_cause(za);
            zip_discard(za);
            return AppError::message("Could not add a file to the save: " + cause);
        }
    }
    if (zip_close(za) != 0) {
        std::string cause = zip_cause(za);
        // A failed zip_close leaves the archive open, so it has to be discarded here.
        zip_discard(za);
        if (state.failure) return *state.failure;
        return AppError::message("Could not finish the save archive: " + cause);
    }
    // An entry that was never opened is missing from the digest, so the counts must agree before
    // it is finished.
    if (state.next != files.size())
        return AppError::message("Could not finish the save archive: not every file was written");
    return state.digest.finish(std::move(root));
}

// Selects, sorts, packs and then hashes. The hash is a separate pass over the closed file, so it
// covers the bytes as they stand on disk.
Result<PackedSave> pack_save_task(const SaveRule& rule, const fs::path& save_location, const fs::path& archive)
{
    std::string root = save_location.string();
    struct stat st {};
    std::vector<SaveFileEntry> files;
    // When stat fails the list stays empty and gives the same answer as a folder where nothing
    // matches.
    if (::stat(root.c_str(), &st) == 0)
        files = select_save_files(root, compile_save_glob(rule.include), compile_save_glob(rule.exclude));
    if (files.empty()) return AppError::message("There is no save data on this machine yet");
    // Must come before packing, as both the entries and the digest follow this order.
    sort_save_files(files);

    // A bare file name has an empty parent path and needs no folder made.
    if (!archive.parent_path().empty()) QM_TRY_VOID(create_dirs(archive.parent_path()));
    QM_TRY(SaveSnapshot snapshot, write_save_archive(files, std::move(root), archive));
    QM_TRY(auto hashed, hash_file(archive));
    return PackedSave{std::move(snapshot), std::move(hashed.first), hashed.second};
}

}  // namespace qm::saves
