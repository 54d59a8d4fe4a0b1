#pragma once
// An NTFS (ntfs-3g) or FAT (fusefat) image mounted through FUSE, for tests of what the
// client does on such a drive: there a rename cannot refuse to replace (FAT refuses a
// rename onto a folder outright, and holds no links), and ownership and modes are the
// mount's, not the files'. Where no image can be mounted (no /dev/fuse, no right to use
// it, the file system's tools not installed) the drive says why, and the test skips with
// that text.
//
// The FUSE program stays in the foreground as this process's child and is told to end
// when its parent does, so a test killed half-way leaves no mount behind: on its end it
// unmounts the image itself. A run killed as a whole (a time limit kills the test and the
// program at once) leaves the mount with no program behind it, which answers "Transport
// endpoint is not connected" to whatever touches it: the next run unmounts it first.

#include "test_folder.h"
#include "wait_until.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm::testing {

enum class FileSystem { ntfs, fat };

// Every file system a drive can be made of, for tests that run once on each.
inline constexpr FileSystem kFuseFileSystems[] = {FileSystem::ntfs, FileSystem::fat};

inline std::string name_of(FileSystem fs)
{
    return fs == FileSystem::ntfs ? "ntfs" : "fat";
}

// The mount points of FUSE file systems at `folder` or below it, deepest first, as the
// mount table lists them (its octal escapes undone).
inline std::vector<std::filesystem::path> fuse_mounts_at_or_below(const std::filesystem::path& folder)
{
    const std::string top = folder.lexically_normal().string();
    auto unescape = [](const std::string& field) {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
                i += 3;
            } else {
                out.push_back(field[i]);
            }
        }
        return out;
    };
    std::vector<std::filesystem::path> found;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 4, "fuse") != 0) continue;
        point = unescape(point);
        if (point == top || point.rfind(top + "/", 0) == 0) found.emplace_back(point);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    return found;
}

// Unmounts each FUSE drive at `folder` or below it that an earlier run left mounted, so that
// the folder can be emptied and a drive mounted there again. Lazily: nothing still open on
// it holds the unmount up. A mount of one's own goes through fusermount where the system
// refuses a plain unmount.
inline void unmount_leftover_drives(const std::filesystem::path& folder)
{
    for (const auto& point : fuse_mounts_at_or_below(folder)) {
        if (::umount2(point.c_str(), MNT_DETACH) == 0) continue;
        std::string program = "fusermount", unmount = "-u", lazily = "-z", at = point.string();
        char* argv[] = {program.data(), unmount.data(), lazily.data(), at.data(), nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "fusermount", nullptr, nullptr, argv, environ) != 0) continue;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

class FuseDrive {
public:
    // Makes an image of `fs` in `dir` (created if missing) and mounts it at `dir`/drive,
    // with the mount `options` ("uid=0,umask=022"…) beside the drive's own.
    FuseDrive(FileSystem fs, const std::filesystem::path& dir, std::string options = {})
        : m_fs(fs), m_image(dir / (name_of(fs) + ".img")), m_root(dir / "drive"), m_log(dir / (name_of(fs) + ".log")),
          m_options(std::move(options))
    {
        const std::string what = fs == FileSystem::ntfs ? "NTFS" : "FAT";
        unmount_leftover_drives(dir);
        std::error_code ec;
        std::filesystem::create_directories(m_root, ec);
        if (ec) {
            m_why_not = "cannot make " + m_root.string() + ": " + ec.message();
            return;
        }
        int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            m_why_not = "no " + what + " image can be mounted here: /dev/fuse: " + std::strerror(errno);
            return;
        }
        ::close(fuse);
        const std::string daemon = find_program(fs == FileSystem::ntfs ? "ntfs-3g" : "fusefat");
        const std::string make = find_program(fs == FileSystem::ntfs ? "mkntfs" : "mkfs.vfat");
        if (daemon.empty() || make.empty()) {
            m_why_not = "no " + what + " image can be mounted here: " +
                        (fs == FileSystem::ntfs ? "ntfs-3g is" : "fusefat or dosfstools is") +
                        " not installed (scripts/bootstrap installs it)";
            return;
        }
        {
            std::ofstream image(m_image, std::ios::trunc);
        }
        std::filesystem::resize_file(m_image, 200u << 20, ec);
        const std::vector<std::string> format = fs == FileSystem::ntfs
                                                    ? std::vector<std::string>{make, "-q", "-F", "-Q", m_image.string()}
                                                    : std::vector<std::string>{make, m_image.string()};
        if (ec || run(format) != 0) {
            m_why_not = make + " could not make a " + what + " image: " + log_text();
            return;
        }
        m_program = daemon;
        m_what = what;
        mount(daemon, what);
    }

    ~FuseDrive() { unmount(); }
    FuseDrive(const FuseDrive&) = delete;
    FuseDrive& operator=(const FuseDrive&) = delete;

    bool mounted() const { return m_daemon > 0; }
    // The FUSE program serving the drive.
    pid_t program() const { return m_daemon; }
    // Why nothing is mounted.
    const std::string& why_not() const { return m_why_not; }
    // The drive's top folder.
    const std::filesystem::path& root() const { return m_root; }
    // FAT holds no links, nor pipes.
    bool holds_links() const { return m_fs == FileSystem::ntfs; }

    // The bytes of the file at `path` on the drive as its image holds them: the drive is
    // mounted anew, so that nothing read through the mount before comes back from a
    // cache, and the file is read alone. None when it cannot be read.
    std::optional<std::string> read_back(const std::filesystem::path& path)
    {
        unmount();
        mount(m_program, m_what);
        if (!mounted()) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (!in.good() && !in.eof()) return std::nullopt;
        return bytes;
    }

    // Whether `path` lies on the drive (and not on the folder beneath its mount point).
    bool holds(const std::filesystem::path& path) const
    {
        struct stat at {}, top {};
        return mounted() && ::lstat(path.c_str(), &at) == 0 && ::stat(m_root.c_str(), &top) == 0 &&
               at.st_dev == top.st_dev;
    }

private:
    // The program on PATH or in the system's own folders (mkntfs lives in sbin), or "".
    static std::string find_program(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        std::istringstream dirs(std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::string candidate = dir + "/" + name;
            if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return {};
    }

    // Starts `args` with its output going to the log; the child's pid, or -1.
    pid_t start(const std::vector<std::string>& args, bool end_with_us)
    {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Only what is safe between fork and exec in a threaded program.
            if (end_with_us && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(126);
            if (log >= 0) {
                ::dup2(log, STDOUT_FILENO);
                ::dup2(log, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (log >= 0) ::close(log);
        return pid;
    }

    static int wait_for(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int run(const std::vector<std::string>& args)
    {
        pid_t pid = start(args, false);
        return pid < 0 ? -1 : wait_for(pid);
    }

    std::string log_text() const
    {
        std::ifstream in(m_log);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool is_mount_point() const
    {
        struct stat point {}, above {};
        return ::stat(m_root.c_str(), &point) == 0 && ::stat(m_root.parent_path().c_str(), &above) == 0 &&
               point.st_dev != above.st_dev;
    }

    void mount(const std::string& daemon, const std::string& what)
    {
        // In the foreground: ntfs-3g by its own option, fusefat by FUSE's; fusefat writes
        // only with rw+. fusefat gets its reads one at a time and without read-ahead: read
        // requests that reach it side by side are at times answered with the bytes of
        // another place (a busy machine makes them meet), which no program on the drive
        // could tell from a fault of its own.
        std::vector<std::string> args{daemon};
        std::string options = m_fs == FileSystem::ntfs ? "no_detach" : "rw+,sync_read,max_readahead=0";
        if (m_fs == FileSystem::fat) args.push_back("-f");
        if (!m_options.empty()) options += "," + m_options;
        args.insert(args.end(), {"-o", options, m_image.string(), m_root.string()});
        pid_t pid = start(args, true);
        if (pid < 0) {
            m_why_not = "could not start " + daemon + ": " + std::strerror(errno);
            return;
        }
        // Mounted, or the program gave up and said why.
        int status = 0;
        pid_t ended = 0;
        bool up = wait_until([&] {
            if (is_mount_point()) return true;
            ended = ::waitpid(pid, &status, WNOHANG);
            return ended != 0;
        });
        if (up && ended == 0) {
            m_daemon = pid;
            return;
        }
        if (ended == 0) {
            ::kill(pid, SIGTERM);
            wait_for(pid);
        }
        m_why_not = daemon + " could not mount a " + what + " image: " + log_text();
    }

    void unmount()
    {
        if (m_daemon <= 0) return;
        // fusermount ends the mount and with it the program; should something on the drive
        // still be open, the program is asked to end, and a lazy unmount takes the rest.
        if (run({find_program("fusermount"), "-u", m_root.string()}) != 0) {
            ::kill(m_daemon, SIGTERM);
            wait_for(m_daemon);
            if (is_mount_point()) (void)run({find_program("fusermount"), "-u", "-z", m_root.string()});
        } else {
            wait_for(m_daemon);
        }
        m_daemon = -1;
    }

    FileSystem m_fs;
    std::filesystem::path m_image, m_root, m_log;
    std::string m_options;
    std::string m_program, m_what;
    std::string m_why_not;
    pid_t m_daemon = -1;
};

// A test run once on each drive, in a folder of its own with the drive mounted in it, as
// a game drive is mounted for one member: its files the mounter's, others no write. It
// skips with the reason where no drive can be mounted; a fixture that builds on it checks
// IsSkipped() after this SetUp.
class OnEachDrive : public ::testing::TestWithParam<FileSystem> {
protected:
    void SetUp() override
    {
        own = test_folder();
        std::filesystem::remove_all(own);
        drive.emplace(GetParam(), own, "umask=022");
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
    }

    std::filesystem::path own;
    std::optional<FuseDrive> drive;
};

}  // namespace qm::testing
