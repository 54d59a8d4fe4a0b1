#include "platform/opener.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace qm::platform {

namespace {

class XdgOpener : public Opener {
public:
    Result<void> open(const std::string& target) override
    {
        // Two plain arguments: the target can never be read as shell syntax or as an option.
        std::string program = "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
        if (rc != 0) return AppError::message(std::strerror(rc) + std::string(" (os error ") + std::to_string(rc) + ")");
        // xdg-open may live as long as the browser it starts; reap it without waiting here.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
};

std::mutex g_mutex;
std::shared_ptr<Opener> g_opener;

}  // namespace

std::shared_ptr<Opener> system_opener()
{
    return std::make_shared<XdgOpener>();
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
