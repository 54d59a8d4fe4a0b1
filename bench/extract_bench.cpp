// Extraction benchmark: our parallel extractor against unzip, bsdtar, 7z and unzip run
// 8-way over disjoint file lists, on the same generated packages in the same run.
//
//   extract_bench run WORKDIR [UNPACKED_MIB]   make both packages (once) and compare
//   extract_bench make OUT.zip deflate|zstd MIB
//   extract_bench extract ARCHIVE DEST        our extractor alone (used by `run`)
//   extract_bench spawn CMD...                one measured run (used by `run`)

#include "install/extract.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct FileSpec {
    std::string name;
    std::uint64_t size;
    std::uint32_t seed;
};

// A few large files of 100-300 MiB (at 1 GiB) and about 10,000 small ones, scaled.
std::vector<FileSpec> package_layout(std::uint64_t total_mib)
{
    const std::uint64_t MiB = 1 << 20;
    double scale = static_cast<double>(total_mib) / 1024.0;
    std::vector<FileSpec> files;
    const double big[] = {300, 200, 150};
    for (int i = 0; i < 3; ++i)
        files.push_back({"Game/data/archive" + std::to_string(i) + ".pak",
                         static_cast<std::uint64_t>(big[i] * scale * MiB) + 4099, 1000u + i});
    std::uint32_t x = 12345;
    auto small_count = static_cast<int>(10000 * scale);
    for (int i = 0; i < small_count; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        std::uint64_t size = 1024 + x % (73 * 1024);
        files.push_back({"Game/assets/dir" + std::to_string(i % 97) + "/asset" + std::to_string(i) + ".bin", size,
                         2000u + static_cast<std::uint32_t>(i)});
    }
    return files;
}

// Blocks of noise and of word-like text, so the package compresses about as game data does.
void fill(std::vector<unsigned char>& out, std::uint64_t offset, std::uint32_t seed)
{
    static const char* words[] = {"texture ", "mesh ", "sound ", "level ", "quell ", "moor ", "script ", "entity "};
    for (std::size_t block = 0; block < out.size(); block += 4096) {
        std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>((offset + block) / 4096 + 1);
        auto next = [&x] {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            return x;
        };
        std::size_t end = std::min(out.size(), block + 4096);
        if (next() % 2) {
            for (std::size_t i = block; i < end; ++i) out[i] = static_cast<unsigned char>(next());
        } else {
            std::size_t i = block;
            while (i < end) {
                const char* w = words[next() % 8];
                for (const char* p = w; *p && i < end; ++p) out[i++] = static_cast<unsigned char>(*p);
            }
        }
    }
}

struct Compressed {
    std::vector<unsigned char> data;
    std::uint32_t crc = 0;
};

Compressed compress_file(const FileSpec& f, bool zstd)
{
    Compressed c;
    c.crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    std::vector<unsigned char> raw(1 << 20);
    std::vector<unsigned char> out(ZSTD_compressBound(raw.size()) + 1024);
    z_stream z{};
    ZSTD_CCtx* cctx = nullptr;
    if (zstd) {
        cctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setPledgedSrcSize(cctx, f.size);
    } else {
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    }
    std::uint64_t done = 0;
    do {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), f.size - done));
        raw.resize(n);
        fill(raw, done, f.seed);
        c.crc = static_cast<std::uint32_t>(crc32(c.crc, raw.data(), static_cast<uInt>(n)));
        done += n;
        bool last = done == f.size;
        if (zstd) {
            ZSTD_inBuffer in{raw.data(), n, 0};
            for (;;) {
                ZSTD_outBuffer o{out.data(), out.size(), 0};
                std::size_t left = ZSTD_compressStream2(cctx, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
                c.data.insert(c.data.end(), out.data(), out.data() + o.pos);
                if (last ? left == 0 : in.pos == in.size) break;
            }
        } else {
            z.next_in = raw.data();
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                c.data.insert(c.data.end(), out.data(), out.data() + (out.size() - z.avail_out));
            } while (z.avail_out == 0 || (last && z.avail_in > 0));
        }
        raw.resize(1 << 20);
    } while (done < f.size);
    if (zstd)
        ZSTD_freeCCtx(cctx);
    else
        deflateEnd(&z);
    return c;
}

void put16(std::string& b, unsigned v)
{
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& b, std::uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

void make_package(const fs::path& out, bool zstd, std::uint64_t total_mib)
{
    auto files = package_layout(total_mib);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    std::string central;
    std::uint64_t offset = 0;
    const unsigned method = zstd ? 93 : 8;
    const unsigned needed = zstd ? 63 : 20;  // unzip refuses entries that claim to need more than it knows
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (std::size_t batch = 0; batch < files.size(); batch += threads) {
        std::size_t end = std::min(files.size(), batch + threads);
        std::vector<Compressed> done(end - batch);
        std::vector<std::thread> workers;
        for (std::size_t i = batch; i < end; ++i)
            workers.emplace_back([&, i] { done[i - batch] = compress_file(files[i], zstd); });
        for (auto& w : workers) w.join();
        for (std::size_t i = batch; i < end; ++i) {
            const auto& wanted = files[i];
            const auto& c = done[i - batch];
            std::string local;
            put32(local, 0x04034b50); put16(local, needed); put16(local, 0); put16(local, method);
            put16(local, 0); put16(local, 0x21); put32(local, c.crc);
            put32(local, static_cast<std::uint32_t>(c.data.size())); put32(local, static_cast<std::uint32_t>(wanted.size));
            put16(local, static_cast<unsigned>(wanted.name.size())); put16(local, 0);
            local += wanted.name;
            f.write(local.data(), static_cast<std::streamsize>(local.size()));
            f.write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
            put32(central, 0x02014b50); put16(central, (3 << 8) | needed); put16(central, needed); put16(central, 0);
            put16(central, method); put16(central, 0); put16(central, 0x21); put32(central, c.crc);
            put32(central, static_cast<std::uint32_t>(c.data.size())); put32(central, static_cast<std::uint32_t>(wanted.size));
            put16(central, static_cast<unsigned>(wanted.name.size())); put16(central, 0); put16(central, 0);
            put16(central, 0); put16(central, 0); put32(central, 0100644u << 16);
            put32(central, static_cast<std::uint32_t>(offset));
            central += wanted.name;
            offset += local.size() + c.data.size();
        }
    }
    if (offset > 0xffffffffull) throw std::runtime_error("package too large for this writer");
    std::string end;
    put32(end, 0x06054b50); put16(end, 0); put16(end, 0);
    put16(end, static_cast<unsigned>(files.size())); put16(end, static_cast<unsigned>(files.size()));
    put32(end, static_cast<std::uint32_t>(central.size())); put32(end, static_cast<std::uint32_t>(offset)); put16(end, 0);
    f.write(central.data(), static_cast<std::streamsize>(central.size()));
    f.write(end.data(), static_cast<std::streamsize>(end.size()));
}

struct Measure {
    double wall = 0;
    double cpu = 0;
    double peak_mib = 0;  // summed over processes that ran at once
    bool ok = true;
};

// Runs one command and prints "wall cpu peak_kib status". A fresh small process does
// the fork, because a child's peak memory starts at its parent's size and survives exec.
int spawn_measured(const std::vector<std::string>& cmd)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::vector<char*> argv;
        for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::printf("%f %f %ld %d\n", wall, cpu, ru.ru_maxrss, code);
    return 0;
}

// Starts every command at once (each through `spawn`) and waits for all of them.
Measure run_all(const fs::path& self, const std::vector<std::vector<std::string>>& commands)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<FILE*> pipes;
    for (const auto& cmd : commands) {
        std::string line = "'" + self.string() + "' spawn";
        for (const auto& a : cmd) line += " '" + a + "'";
        pipes.push_back(::popen(line.c_str(), "r"));
    }
    Measure m;
    for (FILE* p : pipes) {
        double wall = 0, cpu = 0;
        long peak = 0;
        int code = 1;
        if (!p || std::fscanf(p, "%lf %lf %ld %d", &wall, &cpu, &peak, &code) != 4) m.ok = false;
        if (p) ::pclose(p);
        if (code != 0) m.ok = false;
        m.cpu += cpu;
        m.peak_mib += static_cast<double>(peak) / 1024.0;
    }
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return m;
}

void settle(const fs::path& dest)
{
    fs::remove_all(dest);
    ::sync();
    fs::create_directories(dest);
}

void warm(const fs::path& archive)
{
    std::ifstream in(archive, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
}

constexpr int kRounds = 3;

int run(const fs::path& self, const fs::path& work, std::uint64_t mib)
{
    fs::create_directories(work);
    std::cout << "processors: " << qm::detail::logical_processors() << ", unpacked size: " << mib
              << " MiB, best of " << kRounds << " runs each\n";
    auto layout = package_layout(mib);
    for (bool zstd : {false, true}) {
        fs::path archive = work / (std::string(zstd ? "zstd-" : "deflate-") + std::to_string(mib) + ".zip");
        if (!fs::exists(archive)) {
            std::cout << "making " << archive << " ..." << std::endl;
            make_package(archive, zstd, mib);
        }
        std::cout << "\n" << (zstd ? "Zstandard" : "Deflate") << " package: " << layout.size() << " files, "
                  << fs::file_size(archive) / (1 << 20) << " MiB packed\n";
        fs::path dest = work / "out";
        struct Peer {
            std::string label;
            std::vector<std::vector<std::string>> commands;
            bool folders_first = false;
        };
        std::vector<Peer> peers;
        peers.push_back({"ours", {{self.string(), "extract", archive.string(), dest.string()}}});
        if (!zstd) peers.push_back({"unzip -q", {{"unzip", "-q", "-o", archive.string(), "-d", dest.string()}}});
        peers.push_back({"bsdtar -xf", {{"bsdtar", "-xf", archive.string(), "-C", dest.string()}}});
        peers.push_back({"7z x", {{"7z", "x", "-y", "-bd", "-o" + dest.string(), archive.string()}}});
        if (!zstd) {
            // Disjoint lists dealt largest first, as our extractor deals its jobs.
            auto sorted = layout;
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.size > b.size; });
            // Eight unzips racing to make the same folders fail ("checkdir error"), so
            // the folders are made before the clock starts: a head start for them.
            Peer split{"unzip 8-way", {}, true};
            for (int w = 0; w < 8; ++w) {
                std::vector<std::string> cmd{"unzip", "-q", "-o", archive.string()};
                for (std::size_t i = w; i < sorted.size(); i += 8) cmd.push_back(sorted[i].name);
                cmd.push_back("-d");
                cmd.push_back(dest.string());
                split.commands.push_back(std::move(cmd));
            }
            peers.push_back(std::move(split));
        }
        // Tools take turns, three rounds; each keeps its fastest run.
        std::vector<Measure> results(peers.size());
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < peers.size(); ++i) {
                const auto& p = peers[i];
                warm(archive);
                settle(dest);
                if (p.folders_first)
                    for (const auto& f : layout) fs::create_directories(dest / fs::path(f.name).parent_path());
                Measure m = run_all(self, p.commands);
                if (round == 0 || !m.ok || (results[i].ok && m.wall < results[i].wall)) results[i] = m;
            }
        }
        settle(dest);
        std::printf("%-12s %9s %9s %10s %12s\n", "tool", "wall s", "cpu s", "peak MiB", "ours/tool");
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const auto& m = results[i];
            std::printf("%-12s %9.2f %9.2f %10.1f %12.2f%s\n", peers[i].label.c_str(), m.wall, m.cpu, m.peak_mib,
                        results[0].wall / m.wall, m.ok ? "" : "  (failed)");
        }
    }
    fs::remove_all(work / "out");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "run")
        return run(fs::canonical("/proc/self/exe"), args[1], args.size() > 2 ? std::stoull(args[2]) : 1024);
    if (args.size() >= 2 && args[0] == "spawn") return spawn_measured({args.begin() + 1, args.end()});
    if (args.size() == 4 && args[0] == "make") {
        make_package(args[1], args[2] == "zstd", std::stoull(args[3]));
        return 0;
    }
    if (args.size() == 3 && args[0] == "extract") {
        auto r = qm::extract_zip(args[1], args[2]);
        if (!r.ok()) {
            std::cerr << r.error().message() << "\n";
            return 1;
        }
        std::cout << r->bytes << " bytes, " << r->files << " files, " << r->workers << " workers\n";
        return 0;
    }
    std::cerr << "usage: extract_bench run WORKDIR [MIB] | make OUT.zip deflate|zstd MIB | extract ARCHIVE DEST\n";
    return 2;
}
