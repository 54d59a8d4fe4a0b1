#include "platform/game.h"

#include "common/fd.h"
#include "platform/game_tree.h"
#include "platform/group_windows.h"
#include "platform/keeper_report.h"
#include "platform/own_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm::platform {

namespace {

using keeper_report::EndNote;
using keeper_report::kNoteDescriptor;
using keeper_report::kReportDescriptor;
using keeper_report::Record;

namespace fs = std::filesystem;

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

// The system's id of this boot; "" when it cannot be read.
std::string boot_id()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// A copy of `fd` at kNoteDescriptor + 1 or above (closed on exec), so that placing the
// keeper's descriptors is a real copy that overwrites none of the others.
Fd above_keeper_descriptors(int fd)
{
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, kNoteDescriptor + 1));
}

// A program started through the keeper, which leads a process group of its own, with
// default signal handling and an empty signal mask (the client's own choices, such as an
// ignored SIGPIPE, are not the program's), and no descriptor of the client's but the three
// standard ones. The keeper stays the client's child until it has ended and been reaped.
// A keeper a client before this one started (found) is not this client's child: its end is
// seen through a pidfd, and its program's status is not known.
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
        Fd report = above_keeper_descriptors(writing.get());
        if (!report) return AppError::message(os_error_text(errno));
        writing.reset();
        // A note that cannot be made leaves the game to this client alone.
        Fd note;
        if (spec.end_note) {
            Fd made(::open(spec.end_note->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (made) note = above_keeper_descriptors(made.get());
        }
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
        if (note) posix_spawn_file_actions_adddup2(&actions, note.get(), kNoteDescriptor);
        posix_spawn_file_actions_addclosefrom_np(&actions, (note ? kNoteDescriptor : kReportDescriptor) + 1);
        if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());

        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, keeper.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        report.reset();
        note.reset();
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
        if (spec.end_note && kept->holds_note(*spec.end_note)) {
            if (auto keeper_start = process_started(pid)) kept->m_name = KeeperName{pid, *keeper_start, boot_id()};
        }
        return kept;
    }

    // The keeper `name` names, started by a client before this one, while it holds `note`.
    static Result<std::unique_ptr<Kept>> find(const KeeperName& name, const fs::path& note)
    {
        const auto gone = [] { return AppError::message("The game's keeper has ended"); };
        if (name.pid <= 0 || name.boot.empty() || name.boot != boot_id()) return gone();
        // By system call: glibc 2.36 declares its wrappers without C linkage for C++.
        Fd held(static_cast<int>(::syscall(SYS_pidfd_open, name.pid, 0)));
        if (!held) return gone();
        // Read after the pidfd was opened: the process with that pid and start now is the one
        // the pidfd holds.
        if (process_started(name.pid) != name.started) return gone();
        auto kept = std::unique_ptr<Kept>(new Kept(name.pid, Fd{}));
        kept->m_pidfd = std::move(held);
        if (!kept->holds_note(note)) return AppError::message("The game's keeper is another process");
        kept->m_name = name;
        return kept;
    }

    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept()
    {
        // What serves a member's program, or a game that outlives its watcher, may keep the
        // keeper for long after: it is reaped once it ends, without holding anyone up.
        if (!found() && !ended()) {
            pid_t keeper = m_keeper;
            std::thread([keeper] { while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {} }).detach();
        }
    }

    pid_t keeper() const { return m_keeper; }
    pid_t program() const { return m_program; }
    const std::optional<KeeperName>& name() const { return m_name; }
    bool found() const { return static_cast<bool>(m_pidfd); }

    // Nothing of the program is left: the keeper has ended (it is reaped here).
    bool ended()
    {
        if (m_reaped) return true;
        if (found()) {
            pollfd ready{m_pidfd.get(), POLLIN, 0};
            m_reaped = ::poll(&ready, 1, 0) > 0;
            return m_reaped;
        }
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
        if (!m_status && !found()) {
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

    // The keeper holds `note` as its end note: the very file, not one put in its place.
    bool holds_note(const fs::path& note) const
    {
        struct stat held {}, named {};
        const std::string descriptor = "/proc/" + std::to_string(m_keeper) + "/fd/" + std::to_string(kNoteDescriptor);
        return ::stat(descriptor.c_str(), &held) == 0 && ::lstat(note.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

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
    Fd m_pidfd;  // a found keeper's
    std::optional<KeeperName> m_name;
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

    std::optional<KeeperName> keeper() const override { return m_kept->name(); }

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

    bool showed_a_window() override { return m_kept->found() || m_window_seen->load(); }

private:
    // A game that ends before any window of it appeared did not get to start; one that had
    // one did. Looked for in the first minute only, and one look at a time.
    void look_for_a_window()
    {
        if (m_kept->found() || m_window_seen->load() || !m_window_look.done() ||
            std::chrono::steady_clock::now() - m_started > kWindowLooks)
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

    Result<std::unique_ptr<GameProcess>> find_game(const KeeperName& keeper, const fs::path& end_note,
                                                   GameStop stop) override
    {
        QM_TRY(std::unique_ptr<Kept> kept, Kept::find(keeper, end_note));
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

Result<std::unique_ptr<GameProcess>> Processes::find_game(const KeeperName&, const fs::path&, GameStop)
{
    return AppError::message("No game is found again here");
}

std::optional<std::chrono::nanoseconds> keeper_ended(const fs::path& end_note)
{
    Fd note(::open(end_note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!note) return std::nullopt;
    EndNote written;
    ssize_t n;
    do n = ::pread(note.get(), &written, sizeof written, 0);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof written) || written.ended_ns <= 0) return std::nullopt;
    return std::chrono::nanoseconds(written.ended_ns);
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
