#pragma once
// Where the extraction writes: files and folders below the destination, reached through
// descriptors one component at a time and never through a link. An existing game folder
// may hold links (an install reuses a folder, and whatever it holds stays); following one
// would put an entry's bytes outside the folder.
//
// The functions answer errno, 0 on success.

#include "common/fd.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qm::detail {

// Opens the folder of the first `count` components below `destination` (a descriptor;
// `count` 0 is the destination itself). With `create`, missing folders are made and a
// link in a folder's place is replaced by a folder; a file there is an error.
int open_folders(int destination, const std::vector<std::string>& parts, std::size_t count, bool create, Fd& out);

// Creates or truncates the file `name` in `folder` for writing. A link, or a file that
// shares its data with another name (a hard link), is replaced by a file of its own
// rather than written through.
int create_file_at(int folder, const std::string& name, Fd& out);

// Creates the file of `parts` below `destination` in one call when it does not exist yet
// and no link lies anywhere on its way (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS). Any failure, an existing file included, answers its errno and
// leaves the careful way (open_folders, create_file_at) to the caller.
int create_new_file_beneath(int destination, const std::vector<std::string>& parts, Fd& out);

// Gives the file `fd` the execute bits of `unix_mode`, the mode its entry had on Unix:
// owner, group and others each may execute it where the archive says so and where that
// one may read it here. Nothing else of the mode is taken (no setuid, setgid or sticky
// bit, no write for anyone), and an execute bit the archive does not give is taken away.
// A drive that keeps no modes refuses or ignores the change, which is no error.
void apply_execute_bits(int fd, std::uint32_t unix_mode);

// The folder a worker wrote its last file into, kept open so that the next file of the
// same folder needs no walk from the destination.
struct LastFolder {
    std::vector<std::string> parts;
    Fd fd;

    // Opens the folder that holds the file of `job_parts` (not creating anything).
    int open(int destination, const std::vector<std::string>& job_parts);
};

// A file being written through a buffer of its own; the worker owns the buffer.
class BufferedFile {
public:
    BufferedFile(int fd, std::span<std::byte> buffer) : m_fd(fd), m_buffer(buffer) {}
    BufferedFile(const BufferedFile&) = delete;
    ~BufferedFile();

    // Each answers the errno of a failed write or close, 0 on success.
    int write(std::span<const std::byte> data);
    // Writes what is buffered and closes the file.
    int finish();

private:
    int flush_buffer();
    int write_all(std::span<const std::byte> data);

    int m_fd;
    std::span<std::byte> m_buffer;
    std::size_t m_used = 0;
};

}  // namespace qm::detail
