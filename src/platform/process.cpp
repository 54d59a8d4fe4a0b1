#include "platform/process.h"

#include "platform/group_windows.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace qm::platform {

namespace {

std::string os_error_text(int code)
{
    return describe_os_error(std::error_code(code, std::generic_category()));
}

// The client's environment with the program's own changes, as "NAME=value" texts.
std::vector<std::string> environment_for(const ProcessSpec& spec)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& [n, v] : spec.env) changed = changed || n == name;
        if (!changed) out.emplace_back(entry);
    }
    for (const auto& [name, value] : spec.env)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// posix_spawn into a new process group, with default signal handling and an empty
// signal mask (the client's own choices, such as an ignored SIGPIPE, are not the
// program's), and no descriptor of the client's but the three standard ones.
Result<pid_t> spawn_in_group(const ProcessSpec& spec)
{
    std::vector<std::string> args;
    args.push_back(spec.program.string());
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_for(spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t defaults, empty;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    if (spec.output_to_log) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return AppError::message(os_error_text(rc));
    return pid;
}

bool group_exists(pid_t group)
{
    return ::killpg(group, 0) == 0 || errno == EPERM;
}

class SystemGameProcess final : public GameProcess {
public:
    SystemGameProcess(pid_t pid, GameStop stop, Processes& processes)
        : m_pid(pid), m_stop(std::move(stop)), m_processes(processes)
    {
    }

    int pid() const override { return m_pid; }

    ProcessCheck check() override
    {
        std::lock_guard lk(m_mutex);
        if (m_reaped) return ProcessCheck::exited;
        int status = 0;
        pid_t r;
        do r = ::waitpid(m_pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) return ProcessCheck::running;
        if (r < 0) return ProcessCheck::failed;
        m_reaped = true;
        return ProcessCheck::exited;
    }

    bool group_alive() override { return group_exists(m_pid); }

    void ask_to_close() override
    {
        if (m_stop.ask == GameStop::Ask::close_windows)
            (void)ask_windows_of_group_to_close(m_pid);
        else
            ::killpg(m_pid, SIGTERM);
    }

    void kill() override
    {
        ::killpg(m_pid, SIGKILL);
        if (m_stop.after_kill && !m_killed.exchange(true)) (void)m_processes.run_to_end(*m_stop.after_kill, kHelperLimit);
    }

private:
    static constexpr std::chrono::seconds kHelperLimit{10};
    const pid_t m_pid;
    const GameStop m_stop;
    Processes& m_processes;
    std::mutex m_mutex;
    bool m_reaped = false;
    std::atomic<bool> m_killed{false};
};

class SystemProcesses final : public Processes {
public:
    Result<std::unique_ptr<GameProcess>> start_game(const ProcessSpec& game, GameStop stop) override
    {
        QM_TRY(pid_t pid, spawn_in_group(game));
        return std::unique_ptr<GameProcess>(std::make_unique<SystemGameProcess>(pid, std::move(stop), *this));
    }

    Result<int> run_to_end(const ProcessSpec& helper, std::chrono::milliseconds limit) override
    {
        QM_TRY(pid_t pid, spawn_in_group(helper));
        auto deadline = std::chrono::steady_clock::now() + limit;
        auto pause = std::chrono::milliseconds(5);
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return AppError::message(os_error_text(errno));
            if (r == pid) {
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::killpg(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return AppError::message(helper.program.filename().string() + " did not finish in time");
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    }
};

std::mutex g_mutex;
std::shared_ptr<Processes> g_replacement;

}  // namespace

std::shared_ptr<Processes> processes()
{
    static auto system = std::make_shared<SystemProcesses>();
    std::lock_guard lk(g_mutex);
    return g_replacement ? g_replacement : system;
}

void set_processes(std::shared_ptr<Processes> replacement)
{
    std::lock_guard lk(g_mutex);
    g_replacement = std::move(replacement);
}

std::optional<std::filesystem::path> find_on_path(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current folder; a game client has no business there.
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace qm::platform
