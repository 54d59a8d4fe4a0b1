#include "launcher/program.h"

#include "places/paths.h"
#include "platform/desktop_bridge.h"
#include "platform/wine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qm {

namespace {

// The first bytes of the file (fewer when it is shorter or cannot be read).
std::string file_start(const std::filesystem::path& file, std::size_t count)
{
    std::string bytes(count, '\0');
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n = ::pread(fd, bytes.data(), count, 0);
    ::close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

}  // namespace

Result<GameProgram> plan_game_program(const std::filesystem::path& executable, std::vector<std::string> args,
                                      const std::filesystem::path& data_dir)
{
    GameProgram program;
    // What the game hands to the desktop to open opens outside it.
    program.spec.env = platform::desktop_openings_for_games(data_dir);
    if (!platform::is_windows_program(executable)) {
        program.spec.program = executable;
        program.spec.args = std::move(args);
        return program;
    }
    QM_TRY(std::filesystem::path wine, platform::find_wine());
    std::filesystem::path prefix = platform::wine_prefix(data_dir);
    program.spec.program = wine;
    program.spec.args.push_back(executable.string());
    program.spec.args.insert(program.spec.args.end(), args.begin(), args.end());
    program.spec.env.emplace_back("WINEPREFIX", prefix.string());
    // Asked through its own windows: Wine's taskkill /IM would ask every program of that
    // file name in the prefix, the member's own included.
    program.stop.ask = platform::GameStop::Ask::close_windows;
    program.wine_prefix = prefix;
    return program;
}

void allow_execution(const std::filesystem::path& executable, const std::filesystem::path& install_path)
{
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR)) return;
    std::string start = file_start(executable, 4);
    bool native = start == "\x7f" "ELF" || start.rfind("#!", 0) == 0;
    if (!native || !places::physically_within(executable, install_path)) return;
    ::chmod(executable.c_str(), (st.st_mode & 07777) | S_IXUSR);
}

}  // namespace qm
