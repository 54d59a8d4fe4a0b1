/*
 * Finds a ZIP archive's central directory from the back of the file and turns it into a list of
 * names, checksums and data positions. Candidate end records are tried from the last one
 * backwards: one step works out where the directory lies, the next parses its entries, and the
 * caller's `accept` has the final say. Lengths are tested before bytes are decoded, since the
 * little-endian readers do no checks of their own. Two further functions test a single entry's
 * local header against the file size.
 */
#include "install/zip_central.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qm::detail {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
// A directory larger than this is not a game package we can hold in memory anyway.
constexpr std::uint64_t kMaxDirectory = 1ull << 30;

AppError inconsistent()
{
    return AppError::message("Zip archive inconsistent");
}

// The caller makes sure that `at + 2` lies within `b`. Going through unsigned char keeps a byte of
// 0x80 or more from being sign-extended; the bytes 50 4B give 0x4B50.
std::uint16_t le16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
std::uint64_t le64(std::string_view b, std::size_t at)
{
    return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

std::uint32_t crc_of(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::optional<std::string> unicode_path_field(const std::string& extra, const std::string& raw_name)
{
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        std::uint16_t id = le16(extra, at);
        std::uint16_t len = le16(extra, at + 2);
        // A block that claims more bytes than are left ends the search as if the field were
        // absent.
        if (at + 4 + len > extra.size()) break;
        // The block's data is a version byte, the CRC-32 of the raw name, then the text, so a
        // length of 12 leaves 12 - 5 = 7 bytes of text. The test for 5 keeps that subtraction from
        // wrapping.
        if (id == 0x7075 && len >= 5 && extra[at + 4] == 1) {
            if (le32(extra, at + 5) == crc_of(raw_name)) return extra.substr(at + 9, len - 5);
            return std::nullopt;  // stale: the name was changed after the field was written
        }
        at += 4 + static_cast<std::size_t>(len);
    }
    return std::nullopt;
}

// The Zip64 extended information field holds, in this order, only the values whose
// 32-bit fields are set to 0xFFFFFFFF: the uncompressed size, the compressed size, the
// local header's offset.
void read_zip64_field(const std::string& extra, bool uncompressed_wide, StoredName& n)
{
    const bool compressed_wide = n.compressed_size == 0xffffffff;
    const bool offset_wide = n.local_offset == 0xffffffff;
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        std::uint16_t id = le16(extra, at);
        std::size_t len = le16(extra, at + 2);
        if (at + 4 + len > extra.size()) return;
        if (id == 0x0001) {
            std::size_t p = at + 4, end = at + 4 + len;
            // The uncompressed size is not kept, but its eight bytes still have to be stepped
            // over: when it and the offset are wide and the compressed size is not, the offset is
            // at bytes 8 to 15 of the data.
            if (uncompressed_wide) p += 8;
            // A field too short for a value leaves 0xFFFFFFFF in place.
            if (compressed_wide && p + 8 <= end) {
                n.compressed_size = le64(extra, p);
                p += 8;
            }
            if (offset_wide && p + 8 <= end) n.local_offset = le64(extra, p);
            return;
        }
        at += 4 + len;
    }
}

struct DirectoryPlace {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t entries;
};

// Where the directory of the end record at `end_at` (an offset into the file) lies.
Result<DirectoryPlace> locate(std::uint64_t end_at, const std::string& end, const ReadAt& read_at)
{
    DirectoryPlace place{le32(end, 16), le32(end, 12), le16(end, 10)};
    bool wide = le16(end, 8) == 0xffff || place.entries == 0xffff || place.size == 0xffffffff ||
                place.offset == 0xffffffff;
    // A full field can also be a true value, such as exactly 65535 entries, so without a Zip64
    // locator right before the end record the short figures stand.
    if (!wide || end_at < kLocatorSize) return place;
    QM_TRY(std::string locator, read_at(end_at - kLocatorSize, kLocatorSize));
    if (locator.size() != kLocatorSize || le32(locator, 0) != kZip64LocatorSignature) return place;
    QM_TRY(std::string z64, read_at(le64(locator, 8), kZip64EndSize));
    if (z64.size() != kZip64EndSize || le32(z64, 0) != kZip64EndSignature) return inconsistent();
    return DirectoryPlace{le64(z64, 48), le64(z64, 40), le64(z64, 32)};
}

Result<std::vector<StoredName>> parse_directory(const DirectoryPlace& place, std::uint64_t file_size,
                                                const ReadAt& read_at)
{
    // Comparing the size with what is left after the offset avoids a sum that could wrap. An entry
    // takes at least 46 bytes, so a directory of 460 bytes can list at most 10; this also bounds
    // the reserve below.
    if (place.size > kMaxDirectory || place.offset > file_size || place.size > file_size - place.offset ||
        place.entries > place.size / kCentralSize)
        return inconsistent();
    QM_TRY(std::string dir, read_at(place.offset, static_cast<std::size_t>(place.size)));
    if (dir.size() != place.size) return inconsistent();
    std::vector<StoredName> names;
    names.reserve(static_cast<std::size_t>(place.entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < place.entries; ++i) {
        if (at + kCentralSize > dir.size() || le32(dir, at) != kCentralSignature) return inconsistent();
        std::size_t name_len = le16(dir, at + 28);
        std::size_t extra_len = le16(dir, at + 30);
        std::size_t comment_len = le16(dir, at + 32);
        std::size_t end = at + kCentralSize + name_len + extra_len + comment_len;
        if (end > dir.size()) return inconsistent();
        StoredName n;
        n.crc = le32(dir, at + 16);
        n.compressed_size = le32(dir, at + 20);
        n.local_offset = le32(dir, at + 42);
        n.raw = dir.substr(at + kCentralSize, name_len);
        std::string extra = dir.substr(at + kCentralSize + name_len, extra_len);
        n.unicode = unicode_path_field(extra, n.raw);
        read_zip64_field(extra, le32(dir, at + 24) == 0xffffffff, n);
        names.push_back(std::move(n));
        at = end;
    }
    return names;
}

}  // namespace

Result<std::uint64_t> local_data_offset(LocalPlace place, std::uint64_t index, std::uint64_t file_size,
                                        std::string_view local)
{
    auto damaged = [index](const char* what) {
        return AppError::message("Zip archive inconsistent: entry " + std::to_string(index) + " " + what);
    };
    if (place.offset >= file_size || local.size() < kLocalSize || le32(local, 0) != kLocalSignature)
        return damaged("has no local header");
    // The offset lies below the file size, so the sum cannot wrap.
    std::uint64_t data_at = place.offset + kLocalSize + le16(local, 26) + le16(local, 28);
    // `data_at` is tested first so that the subtraction cannot wrap. In a file of 1000 bytes with
    // data at 900, a compressed size of 100 passes and 101 fails.
    if (data_at > file_size || place.compressed_size > file_size - data_at)
        return damaged("runs past the end of the archive");
    return data_at;
}

Result<void> check_local_header(LocalPlace place, std::uint64_t index, std::uint64_t file_size, const ReadAt& read_at)
{
    std::string local;
    // An offset at or past the end is not read; `local` stays empty and is refused below with the
    // same text as a missing signature.
    if (place.offset < file_size) {
        QM_TRY(local, read_at(place.offset, kLocalSize));
    }
    QM_TRY_VOID(local_data_offset(place, index, file_size, local));
    return {};
}

Result<std::vector<StoredName>> scan_stored_names(std::uint64_t file_size, const ReadAt& read_at,
                                                  const std::function<bool(const std::vector<StoredName>&)>& accept)
{
    if (file_size < kEndSize) return inconsistent();
    // The comment after the end record has a 16-bit length, so the record starts within the last
    // 22 + 65535 = 65557 bytes.
    std::uint64_t tail_len = std::min<std::uint64_t>(file_size, kEndSize + 0xffff);
    std::uint64_t tail_at = file_size - tail_len;
    QM_TRY(std::string tail, read_at(tail_at, static_cast<std::size_t>(tail_len)));
    if (tail.size() < kEndSize) return inconsistent();
    // The test comes before the decrement, so the unsigned `p` visits 0 and then stops; a tail of
    // 22 bytes gives the single candidate 0.
    for (std::size_t p = tail.size() - kEndSize + 1; p-- > 0;) {
        if (le32(tail, p) != kEndSignature) continue;
        std::string end = tail.substr(p, kEndSize);
        auto place = locate(tail_at + p, end, read_at);
        // The signature's bytes can also occur inside a comment, so a candidate that fails, even
        // through a failed read, gives way to the next one back.
        if (!place.ok()) continue;
        auto names = parse_directory(*place, file_size, read_at);
        if (names.ok() && accept(*names)) return names;
    }
    return inconsistent();
}

}  // namespace qm::detail
