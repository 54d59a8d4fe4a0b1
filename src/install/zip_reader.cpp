/*
 * Opens an archive, lets libzip read its central directory, and answers each entry's metadata and
 * the place of its data. open_file only opens the file; read_directory must succeed before entries
 * can be asked for. With stored names wanted, it also runs a scan of its own over the same
 * descriptor and accepts only a result that agrees with libzip's, filling the per-index vectors in
 * Impl. check_local_header and entry_place work from those vectors, while entry asks libzip and
 * adds the NUL flag from them.
 */
#include "install/zip_reader.h"

#include "install/zip_central.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

AppError reader_error(std::string text)
{
    return AppError::message(std::move(text));
}

// libzip says "CRC error"; our messages say it as the entry reader does.
AppError from_zip_error(zip_error_t* err)
{
    if (zip_error_code_zip(err) == ZIP_ER_CRC) return reader_error("Invalid checksum");
    return reader_error(zip_error_strerror(err));
}

// Compared as numbers, because the method comes from the archive and need not be one of the
// ZipMethod values.
bool is_supported(std::uint16_t method)
{
    return method == static_cast<std::uint16_t>(ZipMethod::Stored) ||
           method == static_cast<std::uint16_t>(ZipMethod::Deflate) ||
           method == static_cast<std::uint16_t>(ZipMethod::Bzip2) ||
           method == static_cast<std::uint16_t>(ZipMethod::Zstd);
}

// Reads `length` bytes at `offset` of the descriptor, past its stdio buffer; fewer only at
// the end of the file.
detail::ReadAt reader_at(int fd)
{
    // pread leaves the file position alone, so libzip's own reading through the stdio handle is
    // not disturbed. The function holds only the descriptor's number and must not be used after
    // the archive is closed.
    return [fd](std::uint64_t offset, std::size_t length) -> Result<std::string> {
        std::string out(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return AppError::file(std::error_code(errno, std::system_category()));
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    };
}

// The stdio buffer of the archive handle, through which libzip reads the directory.
constexpr std::size_t kFileBuffer = 16 * 1024;

}  // namespace

// Owns the archive through one of three handles, each taking over the one before: file, then
// source, then archive. The destructor therefore releases only the outermost, as freeing an inner
// one as well would close the file twice. The three vectors are indexed by entry and stay empty
// until read_directory(true) has filled them.
struct ZipReader::Impl {
    std::FILE* file = nullptr;  // ours until a zip source takes it
    zip_source_t* source = nullptr;
    zip_t* archive = nullptr;
    std::vector<bool> name_has_nul;
    std::vector<detail::LocalPlace> places;
    std::vector<std::uint32_t> crcs;
    std::uint64_t file_size = 0;

    ~Impl()
    {
        if (archive)
            zip_discard(archive);  // frees the source, which closes the file
        else if (source)
            zip_source_free(source);
        else if (file)
            std::fclose(file);
    }

    // `file` stays set after the source has taken it over, so that the descriptor can still be
    // reached here.
    int fd() const { return file ? fileno(file) : -1; }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
// These members are defaulted here and not in the header, because unique_ptr needs the complete
// Impl to destroy it.
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open_file(const fs::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return AppError::file(std::error_code(errno, std::system_category()));
    std::setvbuf(f, nullptr, _IOFBF, kFileBuffer);
    auto impl = std::make_unique<Impl>();
    // Handed to Impl before the folder test, so that the early return closes the file. The test is
    // needed because fopen can open a folder for reading and only a later read would fail.
    impl->file = f;
    struct stat st {};
    if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode))
        return AppError::file(std::error_code(EISDIR, std::system_category()));
    return ZipReader(std::move(impl));
}

Result<void> ZipReader::read_directory(bool with_stored_names)
{
    Impl& m = *m_impl;
    if (m.archive) return {};
    if (!m.file) return reader_error("Not a zip archive");
    zip_error_t err;
    zip_error_init(&err);
    // On failure the file is still ours, and Impl's destructor closes it.
    m.source = zip_source_filep_create(m.file, 0, -1, &err);
    if (!m.source) {
        auto e = from_zip_error(&err);
        zip_error_fini(&err);
        return e;
    }
    m.archive = zip_open_from_source(m.source, ZIP_RDONLY, &err);
    if (!m.archive) {
        auto e = from_zip_error(&err);
        zip_error_fini(&err);
        zip_source_free(m.source);  // closes the file
        // Both are cleared so that the destructor does not free them again; a later call then
        // answers "Not a zip archive".
        m.source = nullptr;
        m.file = nullptr;
        return e;
    }
    zip_error_fini(&err);
    if (!with_stored_names) return {};

    struct stat st {};
    if (::fstat(m.fd(), &st) != 0) return AppError::file(std::error_code(errno, std::system_category()));
    detail::ReadAt read_at = reader_at(m.fd());
    zip_t* za = m.archive;
    m.file_size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t count = static_cast<std::uint64_t>(zip_get_num_entries(za, 0));
    // Our scan must have found the very directory libzip read: same count, same CRCs,
    // and names that libzip shows as stored (a NUL as a blank) or from their 0x7075 field.
    auto same_directory = [za, count](const std::vector<detail::StoredName>& names) {
        // Comes first, as the loop indexes `names` by libzip's count.
        if (names.size() != count) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto& n = names[i];
            zip_stat_t zs;
            zip_stat_init(&zs);
            if (zip_stat_index(za, i, 0, &zs) != 0 || !(zs.valid & ZIP_STAT_CRC) || zs.crc != n.crc) return false;
            const char* shown = zip_get_name(za, i, ZIP_FL_ENC_RAW);
            if (!shown) return false;
            // A stored name of "a", NUL, "b" is compared as "a b", the way libzip shows it.
            std::string blanked = n.raw;
            for (char& c : blanked)
                if (c == '\0') c = ' ';
            if (shown != blanked && !(n.unicode && shown == *n.unicode)) return false;
        }
        return true;
    };
    auto names = detail::scan_stored_names(static_cast<std::uint64_t>(st.st_size), read_at, same_directory);
    if (!names.ok()) return std::move(names).error();
    m.name_has_nul.assign(count, false);
    m.places.resize(count);
    m.crcs.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Indexing up to `count` relies on the scan answering only a list that same_directory
        // accepted.
        const auto& n = (*names)[i];
        m.name_has_nul[i] = n.raw.find('\0') != std::string::npos ||
                            (n.unicode && n.unicode->find('\0') != std::string::npos);
        m.places[i] = {n.local_offset, n.compressed_size};
        m.crcs[i] = n.crc;
    }
    return {};
}

Result<void> ZipReader::check_local_header(std::uint64_t index) const
{
    const Impl& m = *m_impl;
    // Also catches a call made before the stored names were read, when `places` is still empty.
    if (index >= m.places.size()) return reader_error("Not a zip archive");
    return detail::check_local_header(m.places[index], index, m.file_size, reader_at(m.fd()));
}

Result<ZipEntryPlace> ZipReader::entry_place(const ZipEntry& e) const
{
    const Impl& m = *m_impl;
    if (e.index >= m.places.size()) return reader_error("Not a zip archive");
    if (e.encrypted) return reader_error("unsupported Zip archive: Password required to decrypt file");
    if (!is_supported(e.method)) return reader_error("unsupported Zip archive: Compression method not supported");
    const auto& at = m.places[e.index];
    // The unpacked size comes from the entry the caller passes; offset, compressed size and CRC
    // come from the scan.
    return ZipEntryPlace{at.offset, at.compressed_size, e.size, m.crcs[e.index], e.method};
}

std::uint64_t ZipReader::entry_count() const
{
    if (!m_impl->archive) return 0;
    return static_cast<std::uint64_t>(zip_get_num_entries(m_impl->archive, 0));
}

Result<ZipEntry> ZipReader::entry(std::uint64_t index) const
{
    zip_t* za = m_impl->archive;
    if (!za) return reader_error("Not a zip archive");
    zip_stat_t st;
    zip_stat_init(&st);
    // The strict flag makes libzip decode names by the ZIP rules, as code page 437 unless marked
    // as UTF-8, without guessing the encoding.
    if (zip_stat_index(za, index, ZIP_FL_ENC_STRICT, &st) != 0) return from_zip_error(zip_get_error(za));
    ZipEntry e;
    e.index = index;
    e.name = st.name ? st.name : "";
    e.name_has_nul = index < m_impl->name_has_nul.size() && m_impl->name_has_nul[index];
    e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.method = static_cast<std::uint16_t>(st.comp_method);
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
        if (opsys == ZIP_OPSYS_UNIX) {
            // The upper half is the Unix mode: 0x81ED0000 gives 0x81ED, which is 0100755, a
            // regular file with mode 0755.
            e.unix_mode = attributes >> 16;
            e.made_on_unix = true;
        } else if (opsys == ZIP_OPSYS_DOS) {
            // DOS attributes hold no Unix mode, so one is made: bit 0x10 marks a folder and bit
            // 0x01 read-only. A read-only file goes from 0100664 to 0100444. `made_on_unix` stays
            // false, and entries from other systems get no mode.
            std::uint32_t mode = (attributes & 0x10) ? (0040000u | 0775u) : (0100000u | 0664u);
            if (attributes & 0x01) mode &= ~0222u;
            e.unix_mode = mode;
        }
    }
    return e;
}

}  // namespace qm
