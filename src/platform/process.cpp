/*
 * Builds the environment for started programs and finds executables on PATH. Names that
 * set_own_variable records in a mutex-guarded list are later filtered out by environment_with, so
 * a variable the client set for itself stays out of the lists built here. find_on_path uses none
 * of that state.
 */
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace qm::platform {

namespace {

// The variables the client set for itself, not the member.
struct OwnVariables {
    std::mutex mutex;
    std::vector<std::string> names;
};

OwnVariables& own_variables()
{
    static OwnVariables own;
    return own;
}

}  // namespace

void set_own_variable(const std::string& name, const std::string& value)
{
    // A variable set to an empty value counts as set too: it is kept and its name is not recorded.
    if (std::getenv(name.c_str())) return;
    ::setenv(name.c_str(), value.c_str(), 1);
    auto& own = own_variables();
    std::lock_guard lk(own.mutex);
    own.names.push_back(name);
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes)
{
    std::vector<std::string> leave_out;
    for (const auto& [n, v] : changes) leave_out.push_back(n);
    {
        auto& own = own_variables();
        std::lock_guard lk(own.mutex);
        leave_out.insert(leave_out.end(), own.names.begin(), own.names.end());
    }
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        // A changed name is dropped here even if it has a new value: with A=1 inherited and A=2
        // asked for, only the A=2 appended below comes out.
        if (std::find(leave_out.begin(), leave_out.end(), name) == leave_out.end()) out.emplace_back(entry);
    }
    // Runs after the filter, so an explicit change can still hand on a variable from the own list.
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current folder; a game client has no business there.
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        // For "/usr/bin:/bin" colon is 8, so nine characters go and "/bin" is left.
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace qm::platform
