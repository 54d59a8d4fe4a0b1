#include "platform/opener.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qm::platform {

namespace {

// What xdg-open's end means, for a person: its exit statuses are its manual's.
std::optional<std::string> opener_failure(int status)
{
    if (WIFSIGNALED(status)) return "xdg-open was stopped by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status)) return std::nullopt;
    switch (WEXITSTATUS(status)) {
    case 0: return std::nullopt;
    case 1: return "xdg-open did not understand the request";
    case 2: return "it is no longer there";
    case 3: return "no program on this computer is set up to open it";
    case 4: return "the program that should open it failed";
    default: return "xdg-open ended with status " + std::to_string(WEXITSTATUS(status));
    }
}

class XdgOpener : public Opener {
public:
    explicit XdgOpener(std::chrono::milliseconds patience) : m_patience(patience) {}

    Result<void> open(const std::string& target) override { return run(target, m_patience); }
    Result<void> start(const std::string& program) override { return run(program, std::nullopt); }

private:
    Result<void> run(const std::string& target, std::optional<std::chrono::milliseconds> patience)
    {
        // Two plain arguments: the target can never be read as shell syntax or as an option.
        std::string program = "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Nothing the client holds open (its sockets, the web view's pipes, files being
        // written) goes with it to the opener or the programs the opener starts.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // The member's environment: the handler it starts (a browser) is theirs.
        std::vector<std::string> env = environment_with({});
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc == ENOENT) return AppError::message("xdg-open is not installed (it comes with the xdg-utils package)");
        if (rc != 0) return AppError::message(std::strerror(rc) + std::string(" (os error ") + std::to_string(rc) + ")");
        // Most desktops' xdg-open ends as soon as the handler has started, and at once when it
        // fails; some stay until the browser they started is closed. So the end is awaited a
        // while, and an opener still running then has started its handler. It is reaped
        // whenever it ends.
        auto ended = std::make_shared<std::promise<int>>();
        std::future<int> status = ended->get_future();
        std::thread([pid, ended] {
            int st = 0;
            pid_t r = 0;
            while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
            }
            ended->set_value(r == pid ? st : 0);
        }).detach();
        if (patience && status.wait_for(*patience) != std::future_status::ready) return {};
        if (auto failure = opener_failure(status.get())) return AppError::message(*failure);
        return {};
    }

    const std::chrono::milliseconds m_patience;
};

std::mutex g_mutex;
std::shared_ptr<Opener> g_opener;

}  // namespace

std::shared_ptr<Opener> system_opener(std::chrono::milliseconds patience)
{
    return std::make_shared<XdgOpener>(patience);
}

Result<void> RecordingOpener::open(const std::string& target)
{
    std::lock_guard lk(m_mutex);
    if (!m_fail.empty()) return AppError::message(m_fail);
    m_opened.push_back(target);
    if (!m_log_file.empty()) {
        std::ofstream out(m_log_file, std::ios::app);
        out << target << '\n';
    }
    return {};
}

std::vector<std::string> RecordingOpener::opened() const
{
    std::lock_guard lk(m_mutex);
    return m_opened;
}

void RecordingOpener::fail_with(std::string cause)
{
    std::lock_guard lk(m_mutex);
    m_fail = std::move(cause);
}

Opener& opener()
{
    std::lock_guard lk(g_mutex);
    if (!g_opener) {
#ifdef QUELLMOOR_TESTING
        if (const char* log = std::getenv("QUELLMOOR_TEST_OPENER_LOG"); log && *log)
            g_opener = std::make_shared<RecordingOpener>(log);
#endif
        if (!g_opener) g_opener = system_opener();
    }
    return *g_opener;
}

void set_opener(std::shared_ptr<Opener> o)
{
    std::lock_guard lk(g_mutex);
    g_opener = std::move(o);
}

}  // namespace qm::platform
