#pragma once
// The running game as the data folder keeps it, so that a client started while a game of
// an earlier client still runs knows it (launcher/resume.h).
//
// Each run is one state file, runs/<name>.json (common/state_file.h), beside the end note
// its keeper holds, runs/<name>.end (platform/game.h). The file is written as the game has
// started and again at each heartbeat, with the play time then, and removed once the
// server has been told the session's end. A run whose end could not be told for want of its
// member's sign-in stays, ended with its play time, until it can be.

#include "api/session.h"
#include "common/state_file.h"
#include "common/json.h"
#include "install/running.h"
#include "platform/game.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct KeptRun {
    RunningGame game;  // seconds: the play time at the last heartbeat
    std::string server_url;  // where the session is
    bool through_wine = false;
    platform::KeeperName keeper;
    // The watch clock (the system's monotonic clock) as the game started, since its epoch.
    std::chrono::nanoseconds started{};
    std::optional<std::uint64_t> ended;  // ended, its end not yet told: the play time

    bool operator==(const KeptRun&) const = default;
};

// {"version": 1, "gameId", "title", "sessionId", "startedAt", "seconds", "startedBy":
// {"userId", "username"}, "server", "throughWine", "keeper": {"pid", "started", "boot"},
// "startedNs", "ended"}: every member there, of its type (ended null while it runs); any
// other version refused.
Result<KeptRun> read_kept_run(std::string_view text);
std::string kept_run_text(const KeptRun& run);

// The runs folder of the data folder.
std::filesystem::path runs_dir(const std::filesystem::path& data_dir);

// One run's file and note. Its writes go to the blocking pool and never wait for the disk;
// each writes the run as it is then, and none goes after the removal.
class RunRecord : public std::enable_shared_from_this<RunRecord> {
public:
    // A new run's place in the runs folder (made the owner's alone), under a name of its own.
    static Result<std::shared_ptr<RunRecord>> make(const std::filesystem::path& data_dir,
                                                   std::shared_ptr<StateFiles> files);
    // The record of the run kept in `file`.
    static std::shared_ptr<RunRecord> of(std::filesystem::path file, KeptRun run, std::shared_ptr<StateFiles> files);

    const std::filesystem::path& file() const { return m_file; }
    const std::filesystem::path& note() const { return m_note; }

    void started(KeptRun run);
    void played(std::uint64_t seconds);
    void ended(std::uint64_t seconds);
    // The files go; nothing is written any more.
    void remove();

    RunRecord(std::filesystem::path file, std::optional<KeptRun> run, std::shared_ptr<StateFiles> files);

private:
    void write_later();

    const std::filesystem::path m_file;
    const std::filesystem::path m_note;
    const std::shared_ptr<StateFiles> m_files;
    std::mutex m_mutex;
    std::optional<KeptRun> m_run;
    bool m_removed = false;
};

// Whether the server answered a run's end, whatever it said: one that reached no server is
// told again at the next start.
bool end_was_heard(const Result<nlohmann::json>& told);

// Whether the sign-in may report on a run that `member` started on `server_url`: the same
// server, and the same member (by id where both have one, by name otherwise).
bool may_report(const std::string& server_url, const RunMember& member, const StoredSession& signed_in);

}  // namespace qm
