#pragma once
// What both download benchmarks share besides the measured runs (measure.h): files on disk and their digests, loopback ports, and a plain HTTP call for the
// servers' control paths.

#include "measure.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

constexpr std::uint64_t kChunk = 10'485'760;
constexpr std::uint64_t kMiB = 1 << 20;

std::string file_sha256(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
// Empties the folder and lets the disk settle, so one client's writes do not slow the next.
void settle(const fs::path& dest);

// The --deadline (in seconds) that our engine_fetch is given, after which it gives up:
// a minute and a second for every 2 MiB, far beyond what any run here takes, so only a
// download that hangs meets it instead of holding up the benchmark for ever.
std::string fetch_deadline(std::uint64_t mib);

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
