#pragma once
// Reading a ZIP archive's central directory: each entry's decoded name, folder flag, mode,
// size and method, and where its data lies. Entries are unpacked by a ZipEntryReader
// (zip_entry_reader.h) from what entry_place answers.
//
// Reader failures are `Message` errors whose detail is the reader's own text; a file
// that cannot be opened is a `File` error. Callers put their own sentence in front.

#include "common/result.h"
#include "install/zip_entry_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qm {

namespace fs = std::filesystem;

// The methods game packages may use.
enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93 };

struct ZipEntry {
    std::uint64_t index = 0;
    // Decoded: the Unicode path field when it is present and matches, UTF-8 when the
    // entry is flagged so, code page 437 otherwise.
    std::string name;
    // The stored name (or its Unicode path field) holds a NUL byte; `name` then does
    // not show the name as stored.
    bool name_has_nul = false;
    bool is_dir = false;
    // None, a mode made from the DOS attributes, or the upper 16 bits of the external
    // attributes of an entry made on Unix.
    std::optional<std::uint32_t> unix_mode;
    // The archive was made on Unix: `unix_mode` is the mode the entry had there.
    bool made_on_unix = false;
    std::uint64_t size = 0;
    std::uint16_t method = 0;
    bool encrypted = false;
};

class ZipReader {
public:
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // Opens the file for reading. Fails with the operating system's error.
    static Result<ZipReader> open_file(const fs::path& path);

    // Reads the central directory. With `with_stored_names`, also reads the stored
    // name bytes to tell names holding a NUL (which the directory reader would
    // otherwise show with a blank in its place) and where each local header lies.
    Result<void> read_directory(bool with_stored_names);

    std::uint64_t entry_count() const;
    Result<ZipEntry> entry(std::uint64_t index) const;

    // After read_directory(true): the entry's local header has its signature, and the
    // header, its name and extra field and the entry's data lie within the file. The
    // directory alone does not tell; unpacking would fail only when it reached the entry.
    Result<void> check_local_header(std::uint64_t index) const;

    // After read_directory(true): all a ZipEntryReader needs to unpack `entry` (one of
    // this archive's). Methods other than stored, Deflate, bzip2 and Zstandard, and
    // encrypted entries, are refused here, before any byte is read.
    Result<ZipEntryPlace> entry_place(const ZipEntry& entry) const;

    struct Impl;

private:
    explicit ZipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qm
