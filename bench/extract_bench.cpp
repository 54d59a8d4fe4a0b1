// Extraction benchmark: our parallel extractor against unzip, bsdtar, 7z and unzip run
// 8-way over disjoint file lists, on the same generated packages in the same run.
//
//   extract_bench run WORKDIR [UNPACKED_MIB] [SMALL_FILES]   make the three packages (once) and compare
//   extract_bench make OUT.zip deflate|zstd MIB | small FILES
//   extract_bench extract ARCHIVE DEST [WORKERS]   our extractor alone (used by `run`)
//   extract_bench spawn CMD...                one measured run (used by `run`)
//   extract_bench inflate WORKDIR [MIB]       Deflate decoders on the package's largest entry

#include "measure.h"
#include "install/extract.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::Measure;
using bench::measure_all;
using bench::spawn_measured;
using bench::warm;

namespace {

// One file to generate. The seed and the size fully determine its contents, so the same spec gives
// the same bytes in any run.
struct FileSpec {
    std::string name;
    std::uint64_t size;
    std::uint32_t seed;
};

// Selects both the layout and the compression method; Small packages are written with Deflate.
enum class Kind { Deflate, Zstd, Small };

// Files of a few hundred bytes, 256 to a folder. By default 65,537: one more than a plain
// directory can count, so the package needs the Zip64 end record, as such packages do.
constexpr std::uint64_t kSmallFiles = 65537;
std::vector<FileSpec> small_layout(std::uint64_t count)
{
    std::vector<FileSpec> files;
    // A fixed starting value makes the layout reproducible. run() relies on that: it computes the
    // layout again for a package that may have been made by an earlier run.
    std::uint32_t x = 424242;
    for (std::uint64_t i = 0; i < count; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        // Sizes run from 120 to 719 bytes. File 65536, the last by default, lands in folder
        // part256.
        files.push_back({"Game/scripts/part" + std::to_string(i / 256) + "/script" + std::to_string(i) + ".lua",
                         120 + x % 600, 5000u + static_cast<std::uint32_t>(i)});
    }
    return files;
}

// A few large files of 100-300 MiB (at 1 GiB) and about 10,000 small ones, scaled; for
// the small-file package, `size` is its number of files.
std::vector<FileSpec> package_layout(Kind kind, std::uint64_t size)
{
    if (kind == Kind::Small) return small_layout(size);
    const std::uint64_t total_mib = size;
    const std::uint64_t MiB = 1 << 20;
    // At 512 MiB the scale is 0.5, which gives large files of about 150, 100 and 75 MiB and 5000
    // small ones.
    double scale = static_cast<double>(total_mib) / 1024.0;
    std::vector<FileSpec> files;
    // In MiB at scale 1. The 4099 bytes added to each keep a file from being empty at a tiny scale
    // and, at 1 GiB, make it end in a partial 4096-byte block.
    const double big[] = {300, 200, 150};
    for (int i = 0; i < 3; ++i)
        files.push_back({"Game/data/archive" + std::to_string(i) + ".pak",
                         static_cast<std::uint64_t>(big[i] * scale * MiB) + 4099, 1000u + i});
    std::uint32_t x = 12345;
    auto small_count = static_cast<int>(10000 * scale);
    for (int i = 0; i < small_count; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        // Between 1024 and 75775 bytes, about 37 KiB on average. At scale 1 the 10,000 small files
        // add some 366 MiB to the 650 MiB of large ones, close to the 1 GiB asked for.
        std::uint64_t size = 1024 + x % (73 * 1024);
        // Consecutive files go to different folders, 97 in all, rather than filling one folder
        // after another.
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
        // The generator is seeded anew for each block from the block's position in the file, so
        // the contents do not depend on how the file is cut into calls, as long as `offset` is a
        // multiple of 4096.
        std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>((offset + block) / 4096 + 1);
        auto next = [&x] {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            return x;
        };
        std::size_t end = std::min(out.size(), block + 4096);
        // One random bit decides the block's kind: noise, which hardly compresses, or words, which
        // compress well.
        if (next() % 2) {
            for (std::size_t i = block; i < end; ++i) out[i] = static_cast<unsigned char>(next());
        } else {
            std::size_t i = block;
            while (i < end) {
                const char* w = words[next() % 8];
                // The test on `end` cuts the last word short, so text never runs into the next
                // block.
                for (const char* p = w; *p && i < end; ++p) out[i++] = static_cast<unsigned char>(*p);
            }
        }
    }
}

// An entry's packed bytes, held whole in memory, with the CRC-32 of the unpacked bytes as ZIP
// headers store it.
struct Compressed {
    std::vector<unsigned char> data;
    std::uint32_t crc = 0;
};

// Generates and compresses the file in steps of 1 MiB, so the unpacked contents are never in
// memory as a whole. Packages and compare_inflate both take their data from here.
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
        // Lets the Zstandard frame header record the unpacked size. The bytes fed in must add up
        // to exactly this number, or ending the frame fails.
        ZSTD_CCtx_setPledgedSrcSize(cctx, f.size);
    } else {
        // The negative window size asks for a raw Deflate stream without the zlib header and
        // trailer, which is the form ZIP entries hold.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    }
    std::uint64_t done = 0;
    // The body runs once even for an empty file: n is 0 and `last` is true, so a properly ended
    // empty stream still comes out.
    do {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), f.size - done));
        // fill() writes the whole vector, so it is cut to the bytes left. The resize at the end of
        // the loop restores the full step, which the next minimum is taken from.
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
                // The last step goes on until the encoder has nothing left to flush; earlier steps
                // stop once their input is taken, and the encoder may hold output back until
                // later.
                if (last ? left == 0 : in.pos == in.size) break;
            }
        } else {
            z.next_in = raw.data();
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                // A completely filled output buffer means that more may be pending, so deflate is
                // called again until it leaves room.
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

// Appends the low 16 bits with the low byte first, as ZIP requires: 0x1234 becomes 34 12. put32
// builds on it, low half first.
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

// Writes entries as they become ready while the central directory grows in memory, since it has to
// follow the last entry. The end records then point back to it.
void make_package(const fs::path& out, Kind kind, std::uint64_t size)
{
    const bool zstd = kind == Kind::Zstd;
    auto files = package_layout(kind, size);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    std::string central;
    std::uint64_t offset = 0;
    const unsigned method = zstd ? 93 : 8;
    const unsigned needed = zstd ? 63 : 20;  // unzip refuses entries that claim to need more than it knows
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // Compressed data is held for one batch at a time, which bounds memory. With 8 threads a batch
    // is 512 files.
    const std::size_t per_batch = threads * 64;
    for (std::size_t batch = 0; batch < files.size(); batch += per_batch) {
        std::size_t end = std::min(files.size(), batch + per_batch);
        std::vector<Compressed> done(end - batch);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // Threads take files by stride and write to separate slots, so no lock is needed.
                // With 8 threads, thread 3 takes the batch's files 3, 11, 19 and so on.
                for (std::size_t i = batch + t; i < end; i += threads) done[i - batch] = compress_file(files[i], zstd);
            });
        for (auto& w : workers) w.join();
        // All workers have been joined, and the entries are written in layout order whichever
        // finished first.
        for (std::size_t i = batch; i < end; ++i) {
            const auto& wanted = files[i];
            const auto& c = done[i - batch];
            std::string local;
            // The CRC and both sizes are already known here, so they go straight into the local
            // header and the flags stay 0, with no data descriptor after the entry.
            put32(local, 0x04034b50); put16(local, needed); put16(local, 0); put16(local, method);
            put16(local, 0); put16(local, 0x21); put32(local, c.crc);
            put32(local, static_cast<std::uint32_t>(c.data.size())); put32(local, static_cast<std::uint32_t>(wanted.size));
            put16(local, static_cast<unsigned>(wanted.name.size())); put16(local, 0);
            local += wanted.name;
            f.write(local.data(), static_cast<std::streamsize>(local.size()));
            f.write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
            // The high byte of the "made by" field, 3, means Unix, which is what makes readers
            // take the upper half of the external attributes as a file mode, here a regular file
            // with 0644.
            put32(central, 0x02014b50); put16(central, (3 << 8) | needed); put16(central, needed); put16(central, 0);
            put16(central, method); put16(central, 0); put16(central, 0x21); put32(central, c.crc);
            put32(central, static_cast<std::uint32_t>(c.data.size())); put32(central, static_cast<std::uint32_t>(wanted.size));
            put16(central, static_cast<unsigned>(wanted.name.size())); put16(central, 0); put16(central, 0);
            put16(central, 0); put16(central, 0); put32(central, 0100644u << 16);
            // `offset` still points to the start of this entry's local header; it moves past
            // header and data just below.
            put32(central, static_cast<std::uint32_t>(offset));
            central += wanted.name;
            offset += local.size() + c.data.size();
        }
    }
    // Offsets are stored in 32 bits, so the total is checked before the directory that carries
    // them is written.
    if (offset > 0xffffffffull) throw std::runtime_error("package too large for this writer");
    std::string end;
    // The count 0xffff is itself the marker that sends readers to the Zip64 record, so 65534 files
    // still get a plain end record and 65535 do not.
    const bool wide = files.size() >= 0xffff;
    if (wide) {
        // Zip64 end record and its locator, for more entries than 16 bits count.
        auto put64 = [&end](std::uint64_t v) { put32(end, static_cast<std::uint32_t>(v)); put32(end, static_cast<std::uint32_t>(v >> 32)); };
        // 44 is the length of the record after its signature and this size field: two 16-bit and
        // two 32-bit fields, then four of 64 bits (4 + 8 + 32).
        put32(end, 0x06064b50); put64(44); put16(end, (3 << 8) | 45); put16(end, 45); put32(end, 0); put32(end, 0);
        put64(files.size()); put64(files.size()); put64(central.size()); put64(offset);
        // The locator gives the position of the Zip64 end record, which comes directly after the
        // central directory.
        put32(end, 0x07064b50); put32(end, 0); put64(offset + central.size()); put32(end, 1);
    }
    const unsigned count16 = wide ? 0xffff : static_cast<unsigned>(files.size());
    put32(end, 0x06054b50); put16(end, 0); put16(end, 0);
    put16(end, count16); put16(end, count16);
    // Size and offset keep their real values even in the Zip64 case, because it is the file count
    // that outgrew its field.
    put32(end, static_cast<std::uint32_t>(central.size())); put32(end, static_cast<std::uint32_t>(offset)); put16(end, 0);
    f.write(central.data(), static_cast<std::streamsize>(central.size()));
    f.write(end.data(), static_cast<std::streamsize>(end.size()));
}

// The sync comes after the removal and before the next clock starts, so neither the deletion nor
// an earlier tool's pending writes are charged to the next one.
void settle(const fs::path& dest)
{
    fs::remove_all(dest);
    ::sync();
    fs::create_directories(dest);
}

constexpr int kRounds = 3;

struct Target {
    const char* peer;  // the tool ours is compared with
    double ratio;      // ours/tool at most
};

// Makes the missing packages, lets the tools take turns on each and prints a table with the
// verdicts. The return value tells whether the tools succeeded; a missed target is printed but
// does not change it.
int run(const fs::path& self, const fs::path& work, std::uint64_t mib, std::uint64_t small_files)
{
    fs::create_directories(work);
    std::cout << "processors: " << qm::detail::logical_processors() << ", unpacked size: " << mib
              << " MiB, best of " << kRounds << " runs each\n";
    struct Package {
        Kind kind;
        const char* label;
        std::uint64_t size;  // as package_layout takes it
        Target target;
    };
    // The peer's name must match a label in the table below letter for letter, as the ratio for
    // the verdict is looked up by it.
    const Package packages[] = {
        {Kind::Deflate, "Deflate", mib, {"bsdtar -xf", 0.3}},
        {Kind::Zstd, "Zstandard", mib, {"bsdtar -xf", 0.5}},
        {Kind::Small, "Small-file", small_files, {"unzip -q", 0.8}},
    };
    bool all_ok = true;
    for (const auto& pkg : packages) {
        const bool zstd = pkg.kind == Kind::Zstd;
        const bool small = pkg.kind == Kind::Small;
        auto layout = package_layout(pkg.kind, pkg.size);
        // The name carries kind and size, and an existing file is reused as it is. After a change
        // to the layout or to fill(), old packages must be deleted by hand to be made anew.
        fs::path archive = work / ((zstd ? "zstd-" : small ? "small-" : "deflate-") + std::to_string(pkg.size) + ".zip");
        if (!fs::exists(archive)) {
            std::cout << "making " << archive << " ..." << std::endl;
            make_package(archive, pkg.kind, pkg.size);
        }
        std::cout << "\n" << pkg.label << " package: " << layout.size() << " files, "
                  << fs::file_size(archive) / (1 << 20) << " MiB packed\n";
        fs::path dest = work / "out";
        // One row of the table. Several commands form a single measurement, as with the eight
        // unzips.
        struct Peer {
            std::string label;
            std::vector<std::vector<std::string>> commands;
            bool folders_first = false;
        };
        std::vector<Peer> peers;
        // These two must stay first: results[0] is the base of all ratios, and results[1] is the
        // single-worker memory that the small-file target compares with.
        peers.push_back({"ours", {{self.string(), "extract", archive.string(), dest.string()}}});
        peers.push_back({"ours 1 worker", {{self.string(), "extract", archive.string(), dest.string(), "1"}}});
        if (!zstd) peers.push_back({"unzip -q", {{"unzip", "-q", "-o", archive.string(), "-d", dest.string()}}});
        peers.push_back({"bsdtar -xf", {{"bsdtar", "-xf", archive.string(), "-C", dest.string()}}});
        peers.push_back({"7z x", {{"7z", "x", "-y", "-bd", "-o" + dest.string(), archive.string()}}});
        // The small-file package's names do not fit on eight command lines.
        if (!zstd && !small) {
            // Disjoint lists dealt largest first, as our extractor deals its jobs.
            auto sorted = layout;
            // The stable sort keeps files of equal size in layout order, so the lists are the same
            // in each run.
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.size > b.size; });
            // Eight unzips racing to make the same folders fail ("checkdir error"), so
            // the folders are made before the clock starts: a head start for them.
            Peer split{"unzip 8-way", {}, true};
            for (int w = 0; w < 8; ++w) {
                std::vector<std::string> cmd{"unzip", "-q", "-o", archive.string()};
                // List w takes files w, w + 8, w + 16 and so on, so the three large files go to
                // three different unzips.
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
                // This has to follow settle(), which deletes the destination with all its folders.
                if (p.folders_first)
                    for (const auto& f : layout) fs::create_directories(dest / fs::path(f.name).parent_path());
                Measure m = measure_all(self, p.commands);
                // A failure replaces any earlier result, and a later success does not replace a
                // failure. Runs of 2.0 s, a failure and 1.5 s therefore leave the tool marked as
                // failed.
                if (round == 0 || !m.ok || (results[i].ok && m.wall < results[i].wall)) results[i] = m;
            }
        }
        settle(dest);
        std::printf("%-14s %9s %9s %10s %12s\n", "tool", "wall s", "cpu s", "peak MiB", "ours/tool");
        double target_ratio = 0;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const auto& m = results[i];
            // Below 1 means that ours was faster: 2 s against 8 s gives 0.25.
            double ratio = results[0].wall / m.wall;
            if (peers[i].label == pkg.target.peer) target_ratio = ratio;
            std::printf("%-14s %9.2f %9.2f %10.1f %12.2f%s\n", peers[i].label.c_str(), m.wall, m.cpu, m.peak_mib,
                        ratio, m.ok ? "" : "  (failed)");
            all_ok = all_ok && m.ok;
        }
        auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
        std::printf("target: ours/%s at most %.2f: %.2f, %s\n", pkg.target.peer, pkg.target.ratio, target_ratio,
                    verdict(target_ratio <= pkg.target.ratio));
        if (small) {
            double memory = results[0].peak_mib / results[1].peak_mib;
            std::printf("target: peak memory of ours at most 2 x one worker's: %.2f x, %s\n", memory,
                        verdict(memory <= 2.0));
        }
    }
    fs::remove_all(work / "out");
    return all_ok ? 0 : 1;
}

double thread_cpu()
{
    // Counts the calling thread alone, which is enough here because the decoders run on it.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The Deflate decoders we could use, each unpacking the Deflate package's largest entry
// into a file as the extractor would: zlib and ISA-L streaming through a 1 MiB buffer
// into write(), libdeflate all at once into the file mapped after posix_fallocate.
int compare_inflate(const fs::path& work, std::uint64_t mib)
{
    fs::create_directories(work);
    // The first entry of the layout is the largest, about 300 MiB at the default size.
    const FileSpec big = package_layout(Kind::Deflate, mib).front();
    std::cout << "compressing " << big.name << " (" << big.size / (1 << 20) << " MiB) ..." << std::endl;
    const Compressed c = compress_file(big, false);
    const fs::path out_path = work / "inflate.out";
    const std::size_t size = big.size;
    std::vector<unsigned char> buffer(1 << 20);
    struct Decoder {
        const char* label;
        std::function<bool(int fd)> run;  // true when the CRC-32 came out right
    };
    // write() may accept fewer bytes than it is given, so this repeats until all are taken or a
    // call makes no progress.
    auto write_all = [](int fd, const unsigned char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    // zlib has to come first, as its time is the base for the last column.
    const Decoder decoders[] = {
        {"zlib", [&](int fd) {
             z_stream z{};
             inflateInit2(&z, -15);
             z.next_in = const_cast<unsigned char*>(c.data.data());
             z.avail_in = static_cast<uInt>(c.data.size());
             auto crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
             int rc = Z_OK;
             // The whole input is handed over at once, so each pass just empties another buffer of
             // output. Any code but Z_OK ends the loop, and Z_STREAM_END alone counts as success.
             while (rc == Z_OK) {
                 z.next_out = buffer.data();
                 z.avail_out = static_cast<uInt>(buffer.size());
                 rc = inflate(&z, Z_NO_FLUSH);
                 std::size_t got = buffer.size() - z.avail_out;
                 crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(got)));
                 // A failed write is turned into an error code, which both leaves the loop and
                 // makes the result false.
                 if (!write_all(fd, buffer.data(), got)) rc = Z_ERRNO;
             }
             inflateEnd(&z);
             return rc == Z_STREAM_END && crc == c.crc;
         }},
        {"ISA-L igzip", [&](int fd) {
             auto state = std::make_unique<inflate_state>();
             isal_inflate_init(state.get());
             // Makes ISA-L read raw Deflate and keep the CRC-32 while it decodes, so there is no
             // separate checksum pass as with zlib.
             state->crc_flag = ISAL_GZIP_NO_HDR;
             state->next_in = const_cast<unsigned char*>(c.data.data());
             state->avail_in = static_cast<std::uint32_t>(c.data.size());
             while (state->block_state != ISAL_BLOCK_FINISH) {
                 state->next_out = buffer.data();
                 state->avail_out = static_cast<std::uint32_t>(buffer.size());
                 if (isal_inflate(state.get()) < 0) return false;
                 if (!write_all(fd, buffer.data(), buffer.size() - state->avail_out)) return false;
             }
             return state->crc == c.crc;
         }},
        {"libdeflate mmap", [&](int fd) {
             // The file needs its full length before it is mapped, because touching mapped pages
             // beyond the end of a file raises SIGBUS.
             if (posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) return false;
             // MAP_SHARED carries what the decoder stores into the file itself, so no write()
             // follows.
             void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             if (map == MAP_FAILED) return false;
             libdeflate_decompressor* d = libdeflate_alloc_decompressor();
             std::size_t actual = 0;
             // Since `actual` is passed, output shorter than `size` is not reported as an error,
             // which is why the length is compared below.
             auto rc = libdeflate_deflate_decompress(d, c.data.data(), c.data.size(), map, size, &actual);
             libdeflate_free_decompressor(d);
             // The checksum reads the unpacked bytes through the mapping, so it must come before
             // munmap.
             bool ok = rc == LIBDEFLATE_SUCCESS && actual == size && libdeflate_crc32(0, map, size) == c.crc;
             munmap(map, size);
             return ok;
         }},
    };
    std::printf("%-16s %9s %9s %10s\n", "decoder", "wall s", "cpu s", "zlib/this");
    double zlib_wall = 0;
    bool all_ok = true;
    for (const auto& d : decoders) {
        double best_wall = 0, best_cpu = 0;
        bool ok = true;
        for (int round = 0; round < kRounds; ++round) {
            // A round starts without the previous output and with its writes flushed, so it does
            // not pay for the one before.
            fs::remove(out_path);
            ::sync();
            // A shared writable mapping needs a descriptor open for reading too, hence O_RDWR.
            int fd = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            auto start = std::chrono::steady_clock::now();
            double cpu_start = thread_cpu();
            // The decoder stands on the left of && so that it still runs, and is timed, after an
            // earlier round has failed.
            ok = d.run(fd) && ok;
            ::close(fd);
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double cpu = thread_cpu() - cpu_start;
            // The CPU time belongs to the round with the best wall time; it is not a minimum of
            // its own.
            if (round == 0 || wall < best_wall) best_wall = wall, best_cpu = cpu;
        }
        // Set by the first decoder and kept for the others. A ratio above 1 means faster than
        // zlib: 3 s against 1 s prints 3.00.
        if (zlib_wall == 0) zlib_wall = best_wall;
        std::printf("%-16s %9.2f %9.2f %10.2f%s\n", d.label, best_wall, best_cpu, zlib_wall / best_wall,
                    ok ? "" : "  (wrong output)");
        all_ok = all_ok && ok;
    }
    fs::remove(out_path);
    return all_ok ? 0 : 1;
}

}  // namespace

// Picks the mode from the first argument and falls through to the usage text and status 2 when the
// name or the number of arguments fits none.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "run")
        return run(fs::canonical("/proc/self/exe"), args[1], args.size() > 2 ? std::stoull(args[2]) : 1024,
                   args.size() > 3 ? std::stoull(args[3]) : kSmallFiles);
    if (args.size() >= 2 && args[0] == "inflate")
        return compare_inflate(args[1], args.size() > 2 ? std::stoull(args[2]) : 1024);
    if (args.size() >= 2 && args[0] == "spawn") return spawn_measured({args.begin() + 1, args.end()});
    // The last argument is a size in MiB, or the number of files for `small`. A method word other
    // than zstd or small makes a Deflate package.
    if (args.size() == 4 && args[0] == "make") {
        make_package(args[1], args[2] == "zstd" ? Kind::Zstd : args[2] == "small" ? Kind::Small : Kind::Deflate,
                     std::stoull(args[3]));
        return 0;
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "extract") {
        qm::ExtractOptions options;
        if (args.size() == 4) {
            unsigned workers = static_cast<unsigned>(std::stoul(args[3]));
            // The worker count is passed in as the processor count the extractor is told it has.
            // Without the argument the option keeps its default.
            options.processor_count = [workers] { return workers; };
        }
        auto r = qm::extract_zip(args[1], args[2], options);
        if (!r.ok()) {
            std::cerr << r.error().message() << "\n";
            return 1;
        }
        std::cout << r->bytes << " bytes, " << r->files << " files, " << r->workers << " workers\n";
        return 0;
    }
    std::cerr << "usage: extract_bench run WORKDIR [MIB] | make OUT.zip deflate|zstd|small MIB | extract ARCHIVE DEST [WORKERS] | inflate WORKDIR [MIB]\n";
    return 2;
}
