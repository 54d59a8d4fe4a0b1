#pragma once
// The download benchmark against a server that is slower per connection: the fake
// archive caps every answer of the package file at a rate and waits before each one,
// so that the best a client with k connections can do is k times the cap. Ours and
// aria2c download the same package from it in the same run; the archive's request log
// tells how many requests each kept in flight and how long none was.

#include <cstdint>
#include <filesystem>

namespace bench {

struct CappedRun {
    std::filesystem::path self;          // this program, for measured runs
    std::filesystem::path engine_fetch;  // our client
    std::filesystem::path server_main;   // tests/server/main.js
    std::filesystem::path work;
    std::uint64_t mib = 1024;
    int rounds = 3;
    double cap_bytes_per_second = 25e6;
    int delay_ms = 40;
    int connections = 8;  // ours (chunks at once) and aria2c's (-x, -s)
};

int run_capped(const CappedRun& run);

}  // namespace bench
