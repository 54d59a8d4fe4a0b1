#pragma once
// The files the client keeps its state in (the settings, the download queue, the installed
// games, the member's approvals): each is read once, at start-up, by its own strict
// reader, and written whole through a temporary sibling.
//
// Only a regular file is read, and without waiting: anything else standing under the
// name (a folder, a named pipe, a device) is damage, and a pipe would otherwise hold
// start-up until someone wrote to it.
//
// A file that is there but cannot be read, or that its reader refuses, would be replaced
// by the next write, and what it held with it. So start-up moves it aside whole first
// (keep_aside: NAME.corrupt-<UTC time>; a folder standing under its name too, so that the
// next write can make the file), says so in one line on standard error, and takes the
// defaults. Where it cannot be moved aside, start-up takes the defaults all the same
// and leaves it where it is, and no write goes over it: every write of that file first
// tries again to move it aside, and fails, saying why, while it cannot.

#include "common/result.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qm {

// The state files of one data folder, as start-up found them: the application state owns
// one (AppState::state_files), which every store writing one of the files shares.
class StateFiles {
public:
    // The file's value as `read` (text -> optional value) accepts it, or none: nothing
    // there, or a damaged file, kept aside as above. Blocking.
    template <class Read>
    auto load(const std::filesystem::path& path, Read read) -> decltype(read(std::string_view{}))
    {
        auto bytes = bytes_of(path);
        if (!bytes) return {};
        if (auto value = read(*bytes)) return value;
        damaged(path);
        return {};
    }

    // Writes the whole file atomically (write_file_atomic), once a damaged file that
    // start-up left in its place has been moved aside. Blocking.
    Result<void> write(const std::filesystem::path& path, std::string_view text);

private:
    // The file's bytes; none when nothing is there, or when it is no regular file or
    // cannot be read (then it is kept aside as damaged() does).
    std::optional<std::string> bytes_of(const std::filesystem::path& path);
    // Moves the damaged file aside, or notes that it stays and may not be written over.
    void damaged(const std::filesystem::path& path);

    std::mutex m_mutex;
    std::set<std::filesystem::path> m_left_in_place;  // damaged, and not moved aside yet
};

}  // namespace qm
