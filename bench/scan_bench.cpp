// Scan benchmark: scan_for_import over a generated library of game folders, against
// `find ROOT -maxdepth 4 -iname '*.exe'` plus `du -sb` over the same game folders, on
// the same tree in the same run (the page cache warm for both).
//
//   scan_bench run WORKDIR [GAMES] [ROUNDS]

#include "install/scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. run_command passes it on so that the tools inherit
// our environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const fs::path& p, std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // 7 shares no factor with 26, so the bytes pass through all 26 letters before repeating: seed
    // 0 gives a, h, o, v, c.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (seed + i * 7) % 26);
    std::ofstream(p, std::ios::binary) << bytes;
}

// Each game: its main program, a tool and a helper within depth 3, an uninstaller, and
// about 50 small data files down to depth 5.
void make_tree(const fs::path& root, int games)
{
    const fs::path stamp = root / ".stamp";
    std::ifstream in(stamp);
    int made = 0;
    // The stamp lies inside the tree and is written last. A missing stamp, as after an interrupted
    // build, or one with another count leads to a full rebuild; a matching count reuses the tree
    // as it is.
    if (in >> made && made == games) return;
    fs::remove_all(root);
    for (int g = 0; g < games; ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "Game %04d", g);
        const fs::path game = root / name;
        fs::create_directories(game / "bin" / "x64");
        fs::create_directories(game / "data" / "maps" / "deep" / "deeper");
        fs::create_directories(game / "data" / "sound");
        // The main program is named after its folder, as in "Game 0007/Game 0007.exe". Its size
        // varies slightly by game: number 100 gets 4096 + 3 = 4099 bytes.
        write_file(game / (std::string(name) + ".exe"), 4096 + g % 97, g);
        write_file(game / "unins000.exe", 900, g);
        write_file(game / "bin" / "tool.exe", 2048, g);
        write_file(game / "bin" / "x64" / "helper.exe", 1024, g);
        const fs::path spots[] = {game / "data", game / "data" / "maps", game / "data" / "sound",
                                  game / "data" / "maps" / "deep" / "deeper", game};
        // The 50 files go round the five folders, ten to each. Sizes range from 200 to 3199 bytes
        // and depend only on g and f: game 2, file 3 gets 200 + 62 + 51 = 313.
        for (int f = 0; f < 50; ++f)
            write_file(spots[f % 5] / ("file" + std::to_string(f) + ".dat"), 200 + (g * 31 + f * 17) % 3000, g + f);
    }
    std::ofstream(stamp) << games;
}

// Returns the wall time from just before the start until the child has been reaped. A tool that
// cannot start or exits non-zero ends the whole benchmark, so no failed run enters a median.
double run_command(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // These pointers refer into `args`, which must outlive the spawn call. The cast is needed
    // because the argument array is typed as non-const char*.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " failed\n";
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // `v` is a sorted copy, so the caller's order is kept; it must hold at least one value. Five
    // rounds give the middle one, while an even count gives the upper of the two middle ones: 1,
    // 2, 3, 4 yields 3.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::string(argv[1]) != "run") {
        std::cerr << "usage: scan_bench run WORKDIR [GAMES] [ROUNDS]\n";
        return 2;
    }
    const fs::path root = fs::path(argv[2]) / "Games";
    const int games = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    make_tree(root, games);

    // No shell is involved, so find receives the pattern unexpanded. Depth 4 is just enough for
    // the deepest program: game folder 1, bin 2, x64 3, helper.exe 4.
    std::vector<std::string> find_cmd{"find", root.string(), "-maxdepth", "4", "-iname", "*.exe"};
    std::vector<std::string> du_cmd{"du", "-sb"};
    // du gets every game folder as its own argument and so prints one total per game. The
    // directory check leaves out the .stamp file.
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory()) du_cmd.push_back(e.path().string());

    std::size_t candidates = 0;
    // Times one scan and leaves its candidate count in the outer variable, so the figure printed
    // at the end comes from the last round.
    auto ours = [&] {
        auto start = Clock::now();
        auto result = qm::scan_for_import({root});
        candidates = result.candidates.size();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // One warming round of each, then interleaved rounds.
    ours();
    run_command(find_cmd);
    run_command(du_cmd);
    std::vector<double> t_ours, t_theirs;
    for (int r = 0; r < rounds; ++r) {
        t_ours.push_back(ours());
        // Our single scan is set against both tools together, so their two times are added within
        // the round before the median is taken.
        t_theirs.push_back(run_command(find_cmd) + run_command(du_cmd));
    }
    // Starts at zero, so the report shows 0.00 if the averages cannot be had. They are taken after
    // the rounds and include the benchmark's own load.
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const double a = median(t_ours), b = median(t_theirs);
    std::printf("tree: %d game folders, %zu candidates found\n", games, candidates);
    std::printf("processors: %u, load average: %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0], load[1],
                load[2]);
    std::printf("scan_for_import:              %.3f s (median of %d)\n", a, rounds);
    std::printf("find -maxdepth 4 + du -sb:    %.3f s (median of %d)\n", b, rounds);
    // Below 1 means our scan was faster: 0.30 s against 0.60 s prints 0.50.
    std::printf("ratio ours / (find + du):     %.2f\n", a / b);
    return 0;
}
