#include "platform/game_tree.h"

#include "common/fd.h"
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace qm::platform {

namespace {

struct Seen {
    int parent = 0;
    unsigned long long started = 0;
    bool zombie = false;
};

// /proc/PID/stat: the state, the parent and the start time come after the name, which
// may itself hold blanks and parentheses. A process that ends between the open and the
// read fails the read ("No such process"): it is not there.
std::optional<Seen> read_stat(int pid)
{
    auto read = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!read.ok()) return std::nullopt;
    const std::string& text = *read;
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    Seen seen;
    const char* p = text.c_str() + close + 2;
    seen.zombie = *p == 'Z' || *p == 'X';
    char* end = nullptr;
    // Fields after the name: 1 state, 2 parent, ... 20 start time.
    for (int field = 2; field <= 20; ++field) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
        unsigned long long value = std::strtoull(p, &end, 10);
        if (end == p) return std::nullopt;
        if (field == 2) seen.parent = static_cast<int>(value);
        if (field == 20) seen.started = value;
    }
    return seen;
}

std::vector<int> listed_processes()
{
    std::vector<int> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end == '\0' && pid > 0) out.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    return out;
}

// The program a process runs as it names itself: Wine names each of its processes after the
// Windows program it runs ("C:\windows\system32\services.exe").
bool serves_the_prefix(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(in, first, '\0');
    std::string name = first.substr(first.find_last_of('/') + 1);
    if (name.rfind("wineserver", 0) == 0) return true;
    const std::string windows = "c:\\windows\\";
    if (first.size() <= windows.size()) return false;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(first[i])) != windows[i]) return false;
    return true;
}

using PipeId = std::pair<dev_t, ino_t>;

// The pipes a process holds open from descriptor `from` on.
std::set<PipeId> pipes_of(int pid, int from)
{
    std::set<PipeId> out;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || end == entry->d_name || fd < from) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISFIFO(st.st_mode)) out.emplace(st.st_dev, st.st_ino);
    }
    ::closedir(dir);
    return out;
}

// Whether `root` is among the ancestors of `pid` now, by parent links.
bool descends_from(int pid, int root)
{
    // A chain longer than any real one is a list read while it changed.
    for (int hops = 0; pid > 1 && hops < 4096; ++hops) {
        auto seen = read_stat(pid);
        if (!seen) return false;
        if (seen->parent == root) return true;
        pid = seen->parent;
    }
    return false;
}

}  // namespace

std::optional<std::vector<TreeProcess>> processes_below(int root)
{
    const std::vector<int> listed = listed_processes();
    if (listed.empty()) return std::nullopt;
    std::multimap<int, std::pair<int, Seen>> children;
    for (int pid : listed)
        if (auto seen = read_stat(pid)) children.emplace(seen->parent, std::make_pair(pid, *seen));
    std::vector<TreeProcess> out;
    std::vector<int> parents{root};
    while (!parents.empty()) {
        int parent = parents.back();
        parents.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            const auto& [pid, seen] = it->second;
            parents.push_back(pid);
            if (!seen.zombie) out.push_back(TreeProcess{pid, seen.started, serves_the_prefix(pid)});
        }
    }
    return out;
}

std::optional<unsigned long long> process_started(int pid)
{
    auto seen = read_stat(pid);
    if (!seen || seen->zombie) return std::nullopt;
    return seen->started;
}

void signal_process(const TreeProcess& process, int signal)
{
    // By system call: glibc 2.36 declares its wrappers without C linkage for C++.
    Fd held(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
    if (!held) return;
    // Read after the pidfd was opened: a process that has the pid and the start time now is
    // the one the pidfd holds.
    auto now = read_stat(process.pid);
    if (now && now->started == process.started) (void)::syscall(SYS_pidfd_send_signal, held.get(), signal, nullptr, 0);
}

bool serves_others(const std::vector<TreeProcess>& processes, int root)
{
    // Standard streams aside: the tree shares those with whoever started the client.
    std::set<PipeId> tree_pipes;
    for (const auto& p : processes) tree_pipes.merge(pipes_of(p.pid, 3));
    for (const PipeId& own : pipes_of(::getpid(), 0)) tree_pipes.erase(own);
    if (tree_pipes.empty()) return false;
    std::set<int> tree{root, ::getpid()};
    for (const auto& p : processes) tree.insert(p.pid);
    for (int pid : listed_processes()) {
        if (tree.count(pid)) continue;
        struct stat st {};
        // Another user's processes are not the member's programs, nor can their pipes be read.
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        bool shares = false;
        for (const PipeId& pipe : pipes_of(pid, 0)) shares = shares || tree_pipes.count(pipe) > 0;
        // The tree goes on starting processes after `processes` was read (a Wine set-up's
        // services start their own): one of those is the tree's, not another program.
        if (shares && !descends_from(pid, root)) return true;
    }
    return false;
}

}  // namespace qm::platform
