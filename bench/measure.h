#pragma once
// What every benchmark shares: a tool's run measured in a process of its own, and
// reading its input first so that each tool starts from the page cache.

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Measure {
    double wall = 0;
    double cpu = 0;
    double peak_mib = 0;  // summed over the processes that ran at once
    bool ok = true;
};

// Runs one command and prints "wall cpu peak_kib status" (a benchmark's `spawn` mode).
// A fresh small process does the fork, because a child's peak memory starts at its
// parent's size and survives exec.
int spawn_measured(const std::vector<std::string>& cmd);
// Runs `cmd` through `self spawn` and reads what it printed.
Measure measure(const std::filesystem::path& self, const std::vector<std::string>& cmd);
// Starts every command at once (each through `self spawn`) and waits for all of them.
Measure measure_all(const std::filesystem::path& self, const std::vector<std::vector<std::string>>& commands);
// Reads a file, or every file of a folder.
void warm(const std::filesystem::path& path);

}  // namespace bench
