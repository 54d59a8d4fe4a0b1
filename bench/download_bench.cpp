// Download benchmark: one package of random bytes served by nginx on loopback to our
// engine (engine_fetch: the queue runner and transfer engine without the window, 8
// chunks at once, every 10 MiB chunk checked against its SHA-256 and flushed to disk
// before it is journaled), to aria2c (8 connections, 10 MiB pieces checked against
// SHA-256 piece hashes from a Metalink file) and to curl (one stream into the file),
// in the same run. Prints wall time, CPU seconds and peak memory of each, best of
// ROUNDS, and our time divided by each peer's. The `capped` mode (download_capped.cpp)
// runs ours and aria2c against the fake archive with a rate cap and a delay on every
// connection instead.
//
//   download_bench run ENGINE_FETCH WORKDIR [MIB] [ROUNDS]
//   download_bench capped ENGINE_FETCH SERVER_MAIN WORKDIR [MIB] [ROUNDS] [CAP_MB_S] [DELAY_MS]
//   download_bench spawn CMD...     one measured run (used by the other two)

#include "download_capped.h"
#include "download_support.h"

#include "common/crypto.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

struct Package {
    std::uint64_t size = 0;
    std::vector<std::string> chunk_hashes;
    std::string sha256;
};

// Random bytes (splitmix64), hashed per 10 MiB chunk as they are written.
Package make_package(const fs::path& path, std::uint64_t size)
{
    Package p;
    p.size = size;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::uint64_t state = 0x5eed;
    qm::Sha256 whole, chunk;
    std::uint64_t in_chunk = 0;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& w : block) {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            w = z ^ (z >> 31);
        }
        std::uint64_t n = std::min<std::uint64_t>(kMiB, size - written);
        const char* data = reinterpret_cast<const char*>(block.data());
        out.write(data, static_cast<std::streamsize>(n));
        whole.update(data, n);
        for (std::uint64_t off = 0; off < n;) {
            std::uint64_t take = std::min(n - off, kChunk - in_chunk);
            chunk.update(data + off, take);
            in_chunk += take;
            off += take;
            if (in_chunk == kChunk) {
                p.chunk_hashes.push_back(qm::to_hex(chunk.finish()));
                chunk = qm::Sha256();
                in_chunk = 0;
            }
        }
        written += n;
    }
    if (in_chunk > 0) p.chunk_hashes.push_back(qm::to_hex(chunk.finish()));
    p.sha256 = qm::to_hex(whole.finish());
    return p;
}

// Serves WORK/www: the package file, and the manifest our engine asks for first. The
// token in the query and the source report are not looked at.
pid_t start_nginx(const fs::path& work, int port)
{
    fs::path prefix = work / "nginx";
    fs::create_directories(prefix / "logs");
    std::string conf = "daemon off;\nuser root;\nworker_processes 4;\npid " + (prefix / "nginx.pid").string() +
                       ";\nerror_log " + (prefix / "logs/error.log").string() +
                       " warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
                       "  tcp_nopush on;\n  keepalive_requests 100000;\n  default_type application/octet-stream;\n"
                       "  client_body_temp_path " + (prefix / "body").string() + ";\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " +
                       (work / "www").string() + ";\n  }\n}\n";
    write_text(prefix / "nginx.conf", conf);
    pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix / "nginx.conf").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pid;
}

int run(const fs::path& self, const fs::path& engine_fetch, const fs::path& work, std::uint64_t mib, int rounds)
{
    unset_proxies();
    fs::create_directories(work);
    fs::path www = work / "www";
    fs::path file = www / "api/download/bench/files/f-bench";
    fs::create_directories(file.parent_path());
    std::cout << "package: " << mib << " MiB of random bytes, 10 MiB chunks; best of " << rounds << " rounds\n";
    Package pkg = make_package(file, mib * kMiB);

    std::string chunks, pieces;
    for (std::size_t i = 0; i < pkg.chunk_hashes.size(); ++i) {
        std::uint64_t len = std::min(kChunk, pkg.size - i * kChunk);
        chunks += std::string(i ? "," : "") + "{\"index\":" + std::to_string(i) + ",\"sha256\":\"" + pkg.chunk_hashes[i] +
                  "\",\"sizeBytes\":" + std::to_string(len) + "}";
        pieces += "      <hash>" + pkg.chunk_hashes[i] + "</hash>\n";
    }
    write_text(www / "api/games/bench/manifest",
               "{\"gameId\":\"bench\",\"title\":\"Bench\",\"kind\":\"archive\",\"totalBytes\":" + std::to_string(pkg.size) +
                   ",\"files\":[{\"id\":\"f-bench\",\"path\":\"Bench.zip\",\"sizeBytes\":" + std::to_string(pkg.size) +
                   ",\"sha256\":\"" + pkg.sha256 + "\",\"chunks\":[" + chunks + "]}],\"token\":\"bench-token\","
                   "\"chunkBytes\":10485760,\"sources\":[]}");
    int port = free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string url = base + "/api/download/bench/files/f-bench";
    write_text(work / "bench.meta4",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
               "  <file name=\"Bench.zip\">\n    <size>" + std::to_string(pkg.size) + "</size>\n"
               "    <pieces length=\"10485760\" type=\"sha-256\">\n" + pieces + "    </pieces>\n"
               "    <url>" + url + "</url>\n  </file>\n</metalink>\n");

    pid_t nginx = start_nginx(work, port);
    if (!port_open(port)) {
        std::cerr << "nginx did not start (is it installed? see scripts/bootstrap)\n";
        return 1;
    }

    fs::path out = work / "out";
    struct Client {
        std::string label;
        std::vector<std::string> cmd;
        Measure best;
    };
    std::vector<Client> clients = {
        {"ours (8 chunks, verified, flushed)",
         {engine_fetch.string(), "--deadline", fetch_deadline(mib), base, "bench-member", "bench", out.string(),
          (out / "state").string(), "8"},
         {}},
        {"aria2c -x8 -s8 -k10M, SHA-256 pieces",
         {"aria2c", "-x8", "-s8", "-k10M", "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
          "--summary-interval=0", "--console-log-level=error", "-d", out.string(),
          "--metalink-file=" + (work / "bench.meta4").string()}, {}},
        {"curl, one stream", {"curl", "-s", "-o", (out / "Bench.zip").string(), url}, {}},
    };
    bool all_right = true;
    for (int r = 0; r < rounds; ++r) {
        for (auto& c : clients) {
            settle(out);
            Measure m = measure(self, c.cmd);
            bool right = m.ok && fs::exists(out / "Bench.zip") && file_sha256(out / "Bench.zip") == pkg.sha256;
            if (!right) {
                std::cerr << c.label << ": round " << r + 1 << " did not produce the right file\n";
                all_right = false;
            }
            if (r == 0 || m.wall < c.best.wall) c.best = m;
        }
    }
    fs::remove_all(out);
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);

    std::printf("\n%-38s %9s %9s %10s %9s\n", "client", "wall s", "CPU s", "peak MiB", "MB/s");
    for (const auto& c : clients)
        std::printf("%-38s %9.2f %9.2f %10.1f %9.0f\n", c.label.c_str(), c.best.wall, c.best.cpu, c.best.peak_mib,
                    static_cast<double>(pkg.size) / c.best.wall / 1e6);
    std::printf("\nour time / aria2c's: %.2f (target at most 1.0)\n", clients[0].best.wall / clients[1].best.wall);
    std::printf("our time / curl's:   %.2f (target at most 1.0)\n", clients[0].best.wall / clients[2].best.wall);
    std::printf("our peak memory:     %.1f MiB (target under 200 MB)\n", clients[0].best.peak_mib);
    return all_right ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path self = fs::canonical("/proc/self/exe");
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spawn" && argc > 2) return spawn_measured(std::vector<std::string>(argv + 2, argv + argc));
    if (mode == "run" && argc > 3) {
        std::uint64_t mib = argc > 4 ? std::stoull(argv[4]) : 1024;
        int rounds = argc > 5 ? std::stoi(argv[5]) : 3;
        return run(self, fs::canonical(argv[2]), argv[3], mib, rounds);
    }
    if (mode == "capped" && argc > 4) {
        CappedRun c;
        c.self = self;
        c.engine_fetch = fs::canonical(argv[2]);
        c.server_main = fs::canonical(argv[3]);
        c.work = argv[4];
        if (argc > 5) c.mib = std::stoull(argv[5]);
        if (argc > 6) c.rounds = std::stoi(argv[6]);
        if (argc > 7) c.cap_bytes_per_second = std::stod(argv[7]) * 1e6;
        if (argc > 8) c.delay_ms = std::stoi(argv[8]);
        return run_capped(c);
    }
    std::fprintf(stderr,
                 "usage: %s run ENGINE_FETCH WORKDIR [MIB] [ROUNDS]\n"
                 "       %s capped ENGINE_FETCH SERVER_MAIN WORKDIR [MIB] [ROUNDS] [CAP_MB_S] [DELAY_MS]\n",
                 argv[0], argv[0]);
    return 2;
}
