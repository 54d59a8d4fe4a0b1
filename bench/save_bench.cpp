// Save benchmark: on one generated save folder (2,000 files of about 100 KiB by default,
// half of their bytes compressible), our snapshot against sha256sum over the same files,
// our packing against `zip -6 -r`, and our restore against `unzip`, each in the same run.
//
//   save_bench run WORKDIR [FILES]       make the folder (once) and compare
//   save_bench snapshot FOLDER           our snapshot alone (used by `run`)
//   save_bench pack FOLDER OUT.zip       our packing alone
//   save_bench restore ARCHIVE DEST      our restore alone, into restored_saves(DEST)
//   save_bench spawn CMD...              one measured run

#include "measure.h"
#include "install/extract.h"
#include "saves/archive.h"
#include "saves/restore.h"
#include "saves/snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::Measure;
using bench::measure;
using bench::spawn_measured;
using bench::warm;

namespace {

constexpr std::uint64_t kMeanBytes = 100 * 1024;
constexpr int kRounds = 3;

// Blocks of noise and of word-like text in equal measure.
void fill(std::string& out, std::uint32_t seed)
{
    static const char* words[] = {"slot ", "level ", "inventory ", "quest ", "moss ", "lantern ", "gold ", "flag "};
    // Xorshift never leaves a state of 0, so the + 1 gives seed 0 a start of 1. The same seed
    // always yields the same bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        return x;
    };
    // Each 4096-byte block is noise or text by the low bit of one draw, so the split is even on
    // average, not exactly. The last block may be shorter, and a word that meets a block's end is
    // cut there.
    for (std::size_t block = 0; block < out.size(); block += 4096) {
        std::size_t end = std::min(out.size(), block + 4096);
        if (next() % 2) {
            for (std::size_t i = block; i < end; ++i) out[i] = static_cast<char>(next());
        } else {
            std::size_t i = block;
            while (i < end)
                for (const char* p = words[next() % 8]; *p && i < end; ++p) out[i++] = *p;
        }
    }
}

std::uint64_t make_folder(const fs::path& folder, int files)
{
    // A fixed start makes the sizes, and with the per-file seeds the contents, identical each time
    // a folder of the same file count is made.
    std::uint32_t x = 4242;
    std::uint64_t total = 0;
    for (int i = 0; i < files; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        // Sizes run from 1024 to 203775 bytes: the modulus is 2 * 102400 - 2048 = 202752, which
        // centres the range on kMeanBytes.
        std::string data(1024 + x % (2 * kMeanBytes - 2048), '\0');
        fill(data, static_cast<std::uint32_t>(i) + 7);
        // File 25 lands in slot5/part4/save25.dat, as 25 % 20 = 5 and 25 % 7 = 4.
        fs::path p = folder / ("slot" + std::to_string(i % 20)) / ("part" + std::to_string(i % 7)) /
                     ("save" + std::to_string(i) + ".dat");
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        total += data.size();
    }
    return total;
}

std::string load()
{
    // The first three fields are the load averages over 1, 5 and 15 minutes. They stay text, since
    // they are only printed.
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Where a restore puts the save, with DEST as the member's home: a folder of the
// member's documents, which the member has allowed for the game.
fs::path restored_saves(const fs::path& dest)
{
    // Both `run` and the `restore` command take the path from here, so unzip and our restore write
    // to the same place and one cleanup serves both.
    return dest / "Documents" / "My Games" / "Bench" / "Saves";
}

// One row pair of the table: two argument lists that do the same job, and what to prepare before
// each run of either. An empty path means that preparation is skipped.
struct Pair {
    std::string what;
    std::vector<std::string> ours;
    std::string their_label;
    std::vector<std::string> theirs;
    fs::path warm_folder;
    fs::path clear;  // emptied before every run
};

int run(const fs::path& self, const fs::path& work, int files)
{
    const std::string name = "folder-" + std::to_string(files);
    const fs::path folder = work / name;
    const fs::path done = work / (name + ".done");
    std::uint64_t bytes = 0;
    // The marker sits beside the folder and is written only after the last file, so an interrupted
    // build is removed and made again. It holds the byte total, which a later run reads back
    // instead of walking the tree.
    if (!fs::exists(done)) {
        fs::remove_all(folder);
        std::cout << "making " << folder << " ..." << std::endl;
        bytes = make_folder(folder, files);
        std::ofstream(done) << bytes;
    } else {
        std::ifstream(done) >> bytes;
    }
    const fs::path ours_zip = work / "ours.zip";
    const fs::path zip_zip = work / "zip.zip";
    const fs::path out = work / "out";
    const fs::path restored = restored_saves(out);
    std::cout << "processors: " << qm::detail::logical_processors() << ", load average before: " << load() << "\n"
              << "save folder: " << files << " files, " << bytes / (1 << 20) << " MiB, best of " << kRounds
              << " runs each\n";

    // Order matters: `restore` unpacks the ours.zip that `pack` leaves behind, and both sides of
    // it read that same archive. In the sh commands the arguments after the script arrive as $0
    // and $1. The rm is there because zip would otherwise update the archive of the round before
    // instead of building a new one.
    std::vector<Pair> pairs = {
        {"snapshot", {self.string(), "snapshot", folder.string()}, "sha256sum",
         {"sh", "-c", "cd \"$0\" && find . -type f -print0 | xargs -0 sha256sum", folder.string()}, folder, {}},
        {"pack", {self.string(), "pack", folder.string(), ours_zip.string()}, "zip -6 -r",
         {"sh", "-c", "cd \"$0\" && rm -f \"$1\" && zip -6 -r -q \"$1\" .", folder.string(), zip_zip.string()}, folder,
         {}},
        {"restore", {self.string(), "restore", ours_zip.string(), out.string()}, "unzip",
         {"unzip", "-q", "-o", ours_zip.string(), "-d", restored.string()}, {}, restored.parent_path()},
    };
    std::printf("%-9s %-10s %8s %8s %9s %10s\n", "step", "tool", "wall s", "cpu s", "peak MiB", "ours/tool");
    bool all_ok = true;
    for (const auto& p : pairs) {
        Measure best[2];
        for (int round = 0; round < kRounds; ++round) {
            // The two sides alternate within a round, so a slow change in machine load falls on
            // both.
            for (int side = 0; side < 2; ++side) {
                if (!p.warm_folder.empty()) warm(p.warm_folder);
                // Emptying the target, flushing pending writes and reading the archive back into
                // the cache all happen before measure starts its clock. The `Saves` folder itself
                // is left missing; only its parent is recreated.
                if (!p.clear.empty()) {
                    fs::remove_all(p.clear);
                    ::sync();
                    fs::create_directories(p.clear);
                    warm(ours_zip);
                }
                Measure m = measure(self, side == 0 ? p.ours : p.theirs);
                // Keeps the fastest round, but a failure sticks: it replaces whatever was there,
                // and no later success can replace it. Rounds of 2.0 s, failed, 1.5 s end as
                // failed.
                if (round == 0 || !m.ok || (best[side].ok && m.wall < best[side].wall)) best[side] = m;
            }
        }
        for (int side = 0; side < 2; ++side) {
            const Measure& m = best[side];
            // The last column divides our time by the row's own, so our row shows 1.00. With ours
            // at 1.2 s and the tool at 2.4 s, the tool's row shows 0.50: below 1 means ours was
            // faster.
            std::printf("%-9s %-10s %8.2f %8.2f %9.1f %10.2f%s\n", side == 0 ? p.what.c_str() : "",
                        side == 0 ? "ours" : p.their_label.c_str(), m.wall, m.cpu, m.peak_mib,
                        best[0].wall / m.wall, m.ok ? "" : "  (failed)");
            all_ok = all_ok && m.ok;
        }
    }
    fs::remove_all(out);
    // Leaves before the archive sizes are read, because file_size throws if a failed step left no
    // archive.
    if (!all_ok) return 1;
    std::cout << "archives: ours " << fs::file_size(ours_zip) / 1024 << " KiB, zip " << fs::file_size(zip_zip) / 1024
              << " KiB; load average after: " << load() << "\n";
    return 0;
}

qm::saves::SaveRule rule_for(const fs::path& folder)
{
    // Only the folder is set; the rule's two optional fields stay empty.
    return {folder.string(), std::nullopt, std::nullopt};
}

int report(const qm::AppError& e)
{
    // The message goes to stderr, which spawn_measured leaves open, so it is still seen during a
    // measured run. The exit code 1 is what marks that run as failed.
    std::cerr << e.message() << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The link is resolved here because the path is later used from a shell, where /proc/self
    // would name the shell's process instead.
    if ((args.size() == 2 || args.size() == 3) && args[0] == "run")
        return run(fs::canonical("/proc/self/exe"), args[1], args.size() == 3 ? std::stoi(args[2]) : 2000);
    // Everything after `spawn` is the command, so it may itself be this program with `snapshot`,
    // `pack` or `restore`.
    if (args.size() >= 2 && args[0] == "spawn") return spawn_measured({args.begin() + 1, args.end()});
    if (args.size() == 2 && args[0] == "snapshot") {
        auto s = qm::saves::snapshot_save_folder(rule_for(args[1]), args[1]);
        if (!s.ok()) return report(s.error());
        // A successful result can still hold no snapshot; that is reported in words and exits 0.
        std::cout << (*s ? (*s)->sha256 : "no save data") << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "pack") {
        auto p = qm::saves::pack_save_task(rule_for(args[1]), args[1], args[2]);
        if (!p.ok()) return report(p.error());
        std::cout << p->snapshot.sha256 << " " << p->archive_size << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "restore") {
        const fs::path save_dir = restored_saves(args[2]);
        qm::saves::SavePlaces places;
        places.guarded.home = args[2];
        places.guarded.documents = fs::path(args[2]) / "Documents";
        // The one allowed folder is exactly the restore target, so the two must be built from the
        // same DEST.
        places.allowed.saves = {save_dir};
        auto r = qm::saves::restore_save_task(save_dir, args[1], places);
        if (!r.ok()) return report(r.error());
        return 0;
    }
    std::cerr << "usage: save_bench run WORKDIR [FILES] | snapshot FOLDER | pack FOLDER OUT.zip | restore ARCHIVE DEST\n";
    return 2;
}
