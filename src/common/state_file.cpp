#include "common/state_file.h"

#include "common/fd.h"
#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Nothing stands under that name: a first run, or a file removed by hand.
bool nothing_there(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A regular file's bytes (links followed, as the member may have linked the file); none
// for anything else. O_NONBLOCK: an open of a named pipe would wait for a writer.
std::optional<std::string> regular_file_bytes(const fs::path& path)
{
    Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = read_to_end(f.get());
    if (!bytes.ok()) return std::nullopt;
    return std::move(bytes).value();
}

}  // namespace

std::optional<std::string> StateFiles::bytes_of(const fs::path& path)
{
    if (auto bytes = regular_file_bytes(path)) return bytes;
    if (!nothing_there(path)) damaged(path);
    return std::nullopt;
}

void StateFiles::damaged(const fs::path& path)
{
    auto kept = keep_aside(path);
    if (kept.ok()) {
        std::fprintf(stderr, "quellmoor: could not read %s; kept it as %s and started with the defaults\n", path.c_str(),
                     kept->c_str());
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_left_in_place.insert(path);
    }
    std::fprintf(stderr, "quellmoor: could not read %s, nor keep it aside (%s); started with the defaults and left it there\n",
                 path.c_str(), kept.error().detail().c_str());
}

Result<void> StateFiles::write(const fs::path& path, std::string_view text)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_left_in_place.count(path)) {
            auto kept = keep_aside(path);
            if (!kept.ok())
                return AppError::message("Could not move the damaged " + path.string() +
                                         " aside, so it was left as it is: " + kept.error().detail());
            std::fprintf(stderr, "quellmoor: kept the damaged %s as %s\n", path.c_str(), kept->c_str());
            m_left_in_place.erase(path);
        }
    }
    return write_file_atomic(path, text);
}

}  // namespace qm
