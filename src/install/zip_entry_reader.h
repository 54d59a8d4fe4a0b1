#pragma once
// Reading one ZIP entry at a time straight from the archive file, by the offsets the
// central directory gave, without reading the directory again. The extraction's workers
// each hold one reader (their own descriptor, so no file position is shared) and share
// the one directory reading of the check.
//
// Every entry is checked at its end: its CRC-32 ("Invalid checksum") and its size
// against what the directory records ("Zip archive inconsistent").

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace qm {

namespace fs = std::filesystem;

// What the central directory says of an entry, all a reader needs to unpack it.
struct ZipEntryPlace {
    std::uint64_t local_offset = 0;  // of the local header
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // unpacked
    std::uint32_t crc = 0;
    std::uint16_t method = 0;  // stored, Deflate, bzip2 or Zstandard; others are refused
};

class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Opens the archive file for reading. Fails with the operating system's error.
    static Result<ZipEntryReader> open_file(const fs::path& archive);

    // Starts entry `index` at `place`: reads its local header, which must have its
    // signature and lie, with the entry's data, within the file ("Zip archive
    // inconsistent: entry N ..."). Ends the entry read before.
    Result<void> open_entry(const ZipEntryPlace& place, std::uint64_t index);

    // Fills up to `out.size()` bytes of the open entry; 0 means the entry is complete and
    // its CRC-32 and size were right.
    Result<std::size_t> read(std::span<std::byte> out);

    struct Impl;

private:
    explicit ZipEntryReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qm
