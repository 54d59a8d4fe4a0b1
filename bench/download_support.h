#pragma once
// What both download benchmarks share: measured runs of a client in a process of its
// own, files on disk and their digests, loopback ports, and a plain HTTP call for the
// servers' control paths.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

constexpr std::uint64_t kChunk = 10'485'760;
constexpr std::uint64_t kMiB = 1 << 20;

struct Measure {
    double wall = 1e300;
    double cpu = 0;
    double peak_mib = 0;
    bool ok = true;
};

// Runs one command and prints "wall cpu peak_kib status" (the `spawn` mode). A fresh
// small process does the fork, because a child's peak memory starts at its parent's
// size and survives exec.
int spawn_measured(const std::vector<std::string>& cmd);
// Runs `cmd` through `self spawn` and reads what it printed.
Measure measure(const fs::path& self, const std::vector<std::string>& cmd);

std::string file_sha256(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
// Empties the folder and lets the disk settle, so one client's writes do not slow the next.
void settle(const fs::path& dest);

int free_port();
bool port_open(int port);
void unset_proxies();

// One HTTP/1.1 request to 127.0.0.1:port; the answer's body, or "" with ok false.
struct HttpAnswer {
    bool ok = false;
    int status = 0;
    std::string body;
};
HttpAnswer http_call(int port, const std::string& method, const std::string& path, const std::string& json_body = {});

}  // namespace bench
