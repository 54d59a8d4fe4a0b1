/*
 * Runs commands in processes of their own and brings their time and memory figures back through a
 * pipe. spawn_measured is the far end: it forks, runs the command, waits and prints one line.
 * measure and measure_all are the near end: they start `self spawn` through a shell and parse that
 * line, so the `self` binary must route its `spawn` argument to spawn_measured.
 */
#include "measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace bench {

namespace fs = std::filesystem;

int spawn_measured(const std::vector<std::string>& cmd)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        // The parent reads the figures from this same stdout, so the command's own output must
        // stay out of it.
        dup2(devnull, 1);
        std::vector<char*> argv;
        for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed. _exit leaves the parent's copied stdio buffers unflushed,
        // and 127 makes the run count as failed.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::printf("%f %f %ld %d\n", wall, cpu, ru.ru_maxrss, code);
    // 0 even when the command failed: its status travels in the fourth printed field.
    return 0;
}

namespace {

FILE* start_spawn(const fs::path& self, const std::vector<std::string>& cmd)
{
    std::string line = "'" + self.string() + "' spawn";
    for (const auto& a : cmd) line.append(" '").append(a).append("'");
    return ::popen(line.c_str(), "r");
}

// Reads what one `spawn` printed and adds it to `m`; its wall time goes to `wall`.
void finish_spawn(FILE* p, Measure& m, double& wall)
{
    double cpu = 0;
    long peak = 0;
    int code = 1;
    if (!p || std::fscanf(p, "%lf %lf %ld %d", &wall, &cpu, &peak, &code) != 4) m.ok = false;
    if (p) ::pclose(p);
    if (code != 0) m.ok = false;
    m.cpu += cpu;
    m.peak_mib += static_cast<double>(peak) / 1024.0;
}

}  // namespace

Measure measure(const fs::path& self, const std::vector<std::string>& cmd)
{
    Measure m;
    finish_spawn(start_spawn(self, cmd), m, m.wall);
    return m;
}

Measure measure_all(const fs::path& self, const std::vector<std::vector<std::string>>& commands)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<FILE*> pipes;
    for (const auto& cmd : commands) pipes.push_back(start_spawn(self, cmd));
    Measure m;
    double wall = 0;
    // The pipes were all opened before this first read, so the commands overlap. Each one's own
    // wall time is overwritten and dropped: runs of 2 s and 3 s give about 3 s below, while cpu
    // and peak add up.
    for (FILE* p : pipes) finish_spawn(p, m, wall);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return m;
}

void warm(const fs::path& path)
{
    std::vector<char> buf(1 << 20);
    auto read = [&buf](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        // The last, short read fails the stream but still has gcount() > 0; the read after it gets
        // 0 bytes and ends the loop.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    };
    if (!fs::is_directory(path)) return read(path);
    for (const auto& e : fs::recursive_directory_iterator(path))
        if (e.is_regular_file()) read(e.path());
}

}  // namespace bench
