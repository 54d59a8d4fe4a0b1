#include "common/state_file.h"

#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The damaged files start-up had to leave where they are, until a write moves them aside.
struct LeftInPlace {
    std::mutex mutex;
    std::set<fs::path> files;
};

LeftInPlace& left_in_place()
{
    static LeftInPlace left;
    return left;
}

// Nothing stands under that name: a first run, or a file removed by hand.
bool nothing_there(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

namespace detail {

std::optional<std::string> state_file_bytes(const fs::path& path)
{
    auto bytes = read_file(path);
    if (bytes.ok()) return std::move(bytes).value();
    if (!nothing_there(path)) damaged_state_file(path);
    return std::nullopt;
}

void damaged_state_file(const fs::path& path)
{
    auto kept = keep_aside(path);
    if (kept.ok()) {
        std::fprintf(stderr, "quellmoor: could not read %s; kept it as %s and started with the defaults\n", path.c_str(),
                     kept->c_str());
        return;
    }
    {
        std::lock_guard lock(left_in_place().mutex);
        left_in_place().files.insert(path);
    }
    std::fprintf(stderr, "quellmoor: could not read %s, nor keep it aside (%s); started with the defaults and left it there\n",
                 path.c_str(), kept.error().detail().c_str());
}

}  // namespace detail

Result<void> write_state_file(const fs::path& path, std::string_view text)
{
    {
        auto& left = left_in_place();
        std::lock_guard lock(left.mutex);
        if (left.files.count(path)) {
            auto kept = keep_aside(path);
            if (!kept.ok())
                return AppError::message("Could not move the damaged " + path.string() +
                                         " aside, so it was left as it is: " + kept.error().detail());
            std::fprintf(stderr, "quellmoor: kept the damaged %s as %s\n", path.c_str(), kept->c_str());
            left.files.erase(path);
        }
    }
    return write_file_atomic(path, text);
}

}  // namespace qm
