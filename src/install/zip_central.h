#pragma once
// Our own pass over a ZIP central directory, for what libzip does not hand out: the
// stored bytes of each name (libzip turns a NUL inside a name into a blank, so a name
// such as "evil\0.txt" would come out as a different, harmless-looking name instead of
// being refused) and where each entry's local header lies (libzip reads a damaged one
// only when the entry is unpacked).

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::detail {

struct StoredName {
    std::string raw;                     // the name field's bytes
    std::optional<std::string> unicode;  // the text of a version-1 0x7075 field whose CRC matches `raw`
    std::uint32_t crc = 0;               // the entry's CRC-32 as the directory records it
    std::uint64_t local_offset = 0;      // of the local header, the Zip64 value when there is one
    std::uint64_t compressed_size = 0;   // the Zip64 value when there is one
};

// Reads `length` bytes at `offset`; fewer only at the end of the file.
using ReadAt = std::function<Result<std::string>(std::uint64_t offset, std::size_t length)>;

// Tries each end-of-directory record found in the file's tail, last first, and answers
// the first directory that `accept` takes. Fails with "Zip archive inconsistent" when
// none parses or none is accepted.
Result<std::vector<StoredName>> scan_stored_names(std::uint64_t file_size, const ReadAt& read_at,
                                                  const std::function<bool(const std::vector<StoredName>&)>& accept);

// The size of a local header's fixed part, before its name and extra field.
inline constexpr std::size_t kLocalSize = 30;

// Where an entry's local header and data lie, as the central directory says.
struct LocalPlace {
    std::uint64_t offset = 0;
    std::uint64_t compressed_size = 0;
};

// Where the entry's compressed data starts, from the first bytes of its local header
// (`local`, read at `place.offset`; fewer than the header's fixed part when the file ends
// first): the header has its signature, and it, its name, its extra field and the entry's
// compressed data lie within the file. Fails with a "Zip archive inconsistent: " text
// naming entry `index`.
Result<std::uint64_t> local_data_offset(LocalPlace place, std::uint64_t index, std::uint64_t file_size,
                                        std::string_view local);

// local_data_offset over the header's fixed part, read with `read_at`.
Result<void> check_local_header(LocalPlace place, std::uint64_t index, std::uint64_t file_size, const ReadAt& read_at);

}  // namespace qm::detail
