#include "platform/game.h"

#include "common/fd.h"
#include "platform/game_tree.h"
#include "platform/group_windows.h"
#include "platform/keeper_report.h"
#include "platform/own_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm::platform {

namespace {

using keeper_report::kReportDescriptor;
using keeper_report::Record;

std::string os_error_text(int code)
{
    return describe_os_error(std::error_code(code, std::generic_category()));
}

// One of the keeper's reports; false at the pipe's end or, while its read end does not
// wait, when none has come yet.
bool read_record(int fd, Record& record)
{
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&record);
    while (got < sizeof record) {
        ssize_t n = ::read(fd, bytes + got, sizeof record - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A program started through the keeper, which leads a process group of its own, with
// default signal handling and an empty signal mask (the client's own choices, such as an
// ignored SIGPIPE, are not the program's), and no descriptor of the client's but the three
// standard ones. The keeper stays the client's child until it has ended and been reaped.
class Kept {
public:
    static Result<std::unique_ptr<Kept>> start(const ProcessSpec& spec)
    {
        QM_TRY(std::filesystem::path keeper, own_program("quellmoor-keeper", "starts games"));
        std::vector<std::string> args{keeper.string(), spec.program.string()};
        args.insert(args.end(), spec.args.begin(), spec.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment_with(spec.env);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return AppError::message(os_error_text(errno));
        Fd reading(ends[0]);
        Fd writing(ends[1]);
        // Above the keeper's report descriptor, so that placing it there is a real copy.
        Fd report(::fcntl(writing.get(), F_DUPFD_CLOEXEC, kReportDescriptor + 1));
        if (!report) return AppError::message(os_error_text(errno));
        writing.reset();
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
        posix_spawn_file_actions_adddup2(&actions, report.get(), kReportDescriptor);
        posix_spawn_file_actions_addclosefrom_np(&actions, kReportDescriptor + 1);
        if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());

        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, keeper.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        report.reset();
        if (rc != 0) return AppError::message(os_error_text(rc));
        auto kept = std::unique_ptr<Kept>(new Kept(pid, std::move(reading)));
        Record started;
        if (!read_record(kept->m_report.get(), started)) {
            kept->wait_for_keeper();
            return AppError::message("quellmoor-keeper ended before it started " + spec.program.string());
        }
        if (started.code != 0) {
            kept->wait_for_keeper();
            return AppError::message(os_error_text(started.code));
        }
        kept->m_program = started.value;
        ::fcntl(kept->m_report.get(), F_SETFL, O_NONBLOCK);
        return kept;
    }

    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept()
    {
        // What serves a member's program, or a game that outlives its watcher, may keep the
        // keeper for long after: it is reaped once it ends, without holding anyone up.
        if (!ended()) {
            pid_t keeper = m_keeper;
            std::thread([keeper] { while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {} }).detach();
        }
    }

    pid_t keeper() const { return m_keeper; }
    pid_t program() const { return m_program; }

    // Nothing of the program is left: the keeper has ended (it is reaped here).
    bool ended()
    {
        if (m_reaped) return true;
        int status = 0;
        pid_t r;
        do r = ::waitpid(m_keeper, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        m_reaped = r == m_keeper || (r < 0 && errno == ECHILD);
        return m_reaped;
    }

    // The started program's own wait status, once it has ended.
    std::optional<int> program_status()
    {
        if (!m_status) {
            // Looked at first: a report written before the keeper's end is still read after it.
            const bool gone = ended();
            Record last;
            if (read_record(m_report.get(), last))
                m_status = last.value;
            else if (gone)
                m_status = W_EXITCODE(0, SIGKILL);  // the keeper was killed before its program ended
        }
        return m_status;
    }

    // Everything of the program still running.
    std::optional<std::vector<TreeProcess>> processes() const { return processes_below(m_keeper); }

    // SIGKILL to each process of the program until the keeper has ended, for as long as a
    // few rounds take: one forked between a look and the kill is found at the next.
    void kill_all()
    {
        kill_until([this] { return ended(); }, [](const TreeProcess&) { return true; });
    }

    // SIGKILL to the started program alone, until the keeper has reaped it.
    void kill_program()
    {
        kill_until([this] { return program_status().has_value(); },
                   [this](const TreeProcess& p) { return p.pid == m_program; });
    }

private:
    Kept(pid_t keeper, Fd report) : m_keeper(keeper), m_report(std::move(report)) {}

    template <class Done, class Picks>
    void kill_until(Done done, Picks picks)
    {
        for (int round = 0; round < 200 && !done(); ++round) {
            if (auto left = processes())
                for (const auto& p : *left)
                    if (picks(p)) signal_process(p, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void wait_for_keeper()
    {
        while (::waitpid(m_keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }

    const pid_t m_keeper;
    pid_t m_program = -1;
    Fd m_report;
    bool m_reaped = false;
    std::optional<int> m_status;
};

int exit_code(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// The game's own processes below the keeper: Wine's that serve the prefix left out.
std::vector<TreeProcess> game_processes(const Kept& kept)
{
    std::vector<TreeProcess> game;
    if (auto left = kept.processes())
        for (const auto& p : *left)
            if (!p.serves_prefix) game.push_back(p);
    return game;
}

// What runs below the keeper says of the game. Once only the prefix's shared processes are
// left, a second look: a process may have started its child and ended while the first
// look passed over both.
ProcessCheck look_at(const Kept& kept)
{
    for (int look = 0; look < 2; ++look) {
        auto left = kept.processes();
        if (!left) return ProcessCheck::failed;
        // Nothing left but the keeper, about to end: its end tells.
        if (left->empty()) return ProcessCheck::running;
        for (const auto& p : *left)
            if (!p.serves_prefix) return ProcessCheck::running;
    }
    return ProcessCheck::exited;
}

// The check, the close request and the kill are called from the watcher's task alone; the
// work each begins holds its own share of the keeper, and lives on should the watcher end
// first.
class SystemGameProcess final : public GameProcess {
public:
    SystemGameProcess(std::shared_ptr<Kept> kept, GameStop stop) : m_kept(std::move(kept)), m_stop(stop) {}

    int pid() const override { return m_kept->program(); }

    ProcessCheck check() override
    {
        if (m_exited || m_kept->ended()) {
            m_exited = true;
            return ProcessCheck::exited;
        }
        look_for_a_window();
        // Wine's services may keep the keeper after the game: what runs below it tells.
        if (m_look.done()) {
            const ProcessCheck seen = m_seen->load();
            if (seen == ProcessCheck::exited) m_exited = true;
            if (seen != ProcessCheck::running) return seen;
            auto kept = m_kept;
            auto slot = m_seen;
            m_look = Underway::begin([kept, slot] { slot->store(look_at(*kept)); });
        }
        return ProcessCheck::running;
    }

    Underway ask_to_close() override
    {
        auto kept = m_kept;
        const GameStop::Ask ask = m_stop.ask;
        return Underway::begin([kept, ask] {
            auto game = game_processes(*kept);
            if (ask == GameStop::Ask::close_windows) {
                std::vector<int> pids;
                for (const auto& p : game) pids.push_back(p.pid);
                (void)ask_windows_to_close(pids);
            } else {
                for (const auto& p : game) signal_process(p, SIGTERM);
            }
        });
    }

    Underway kill() override
    {
        auto kept = m_kept;
        return Underway::begin([kept] {
            for (const auto& p : game_processes(*kept)) signal_process(p, SIGKILL);
        });
    }

    std::optional<int> program_status() override { return m_kept->program_status(); }

    bool showed_a_window() override { return m_window_seen->load(); }

private:
    // A game that ends before any window of it appeared did not get to start; one that had
    // one did. Looked for in the first minute only, and one look at a time.
    void look_for_a_window()
    {
        if (m_window_seen->load() || !m_window_look.done() || std::chrono::steady_clock::now() - m_started > kWindowLooks)
            return;
        auto kept = m_kept;
        auto seen = m_window_seen;
        m_window_look = Underway::begin([kept, seen] {
            std::vector<int> pids;
            for (const auto& p : game_processes(*kept)) pids.push_back(p.pid);
            if (!pids.empty() && !closable_windows_of(pids).empty()) seen->store(true);
        });
    }

    static constexpr std::chrono::minutes kWindowLooks{1};

    const std::shared_ptr<Kept> m_kept;
    const GameStop m_stop;
    bool m_exited = false;
    Underway m_look;
    std::shared_ptr<std::atomic<ProcessCheck>> m_seen = std::make_shared<std::atomic<ProcessCheck>>(ProcessCheck::running);
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    Underway m_window_look;
    std::shared_ptr<std::atomic<bool>> m_window_seen = std::make_shared<std::atomic<bool>>(false);
};

class SystemProcesses final : public Processes {
public:
    Result<std::unique_ptr<GameProcess>> start_game(const ProcessSpec& game, GameStop stop) override
    {
        QM_TRY(std::unique_ptr<Kept> kept, Kept::start(game));
        return std::unique_ptr<GameProcess>(std::make_unique<SystemGameProcess>(std::shared_ptr<Kept>(std::move(kept)), stop));
    }

    Result<int> run_to_end(const ProcessSpec& helper, std::chrono::milliseconds limit) override
    {
        QM_TRY(std::unique_ptr<Kept> kept, Kept::start(helper));
        auto deadline = std::chrono::steady_clock::now() + limit;
        auto pause = std::chrono::milliseconds(5);
        for (;;) {
            std::optional<int> status = kept->program_status();
            if (kept->ended()) return exit_code(*kept->program_status());
            if (status) {
                // The helper has ended: what it started is waited for too, unless it serves a
                // program the client did not start.
                auto left = kept->processes();
                if (left && serves_others(*left, kept->keeper())) return exit_code(*status);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                end_at_limit(*kept);
                return AppError::message(helper.program.filename().string() + " did not finish in time");
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(status ? 250 : 100));
        }
    }

private:
    // Where what the helper started serves a program the client did not start, only the
    // helper itself goes.
    static void end_at_limit(Kept& kept)
    {
        auto left = kept.processes();
        if (left && serves_others(*left, kept.keeper()))
            kept.kill_program();
        else
            kept.kill_all();
    }
};

std::mutex g_mutex;
std::shared_ptr<Processes> g_replacement;

}  // namespace

Underway Underway::begin(std::function<void()> work)
{
    Underway underway;
    underway.m_done = std::make_shared<std::atomic<bool>>(false);
    auto done = underway.m_done;
    auto run = [work = std::move(work), done] {
        work();
        done->store(true);
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run();
    }
    return underway;
}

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

}  // namespace qm::platform
