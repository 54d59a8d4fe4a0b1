/*
 * Converts a run to JSON text and back, and keeps its file up to date from the blocking pool.
 * started, played and ended change m_run under m_mutex and then post a write; the posted job takes
 * the same mutex and writes m_run as it finds it, so jobs that run out of order still leave the
 * newest state. remove raises a flag that turns later writes into nothing. The free functions at
 * the end decide whether a run's end is done with and who may report it.
 */
#include "launcher/run_record.h"

#include "common/executor.h"
#include "common/files.h"
#include "common/json.h"
#include "common/state_file.h"

#include <random>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Written into each file and the only version read_kept_run accepts, so raising it makes the runs
// already on disk unreadable.
constexpr std::uint64_t kVersion = 1;

// These names have to agree with those kept_run_text writes and read_kept_run asks for.
const std::vector<std::string_view> kRunKeys{"version", "gameId",  "title",       "sessionId", "startedAt", "seconds",
                                             "startedBy", "server", "throughWine", "keeper",    "startedNs", "ended"};
const std::vector<std::string_view> kMemberKeys{"userId", "username"};
const std::vector<std::string_view> kKeeperKeys{"pid", "started", "boot"};

// A name no other run of this data folder has.
std::string fresh_name()
{
    static const char digits[] = "0123456789abcdef";
    std::random_device random;
    std::string name = "run-";
    // Sixteen digits of four bits each make 64 random bits; make still checks that the name is
    // free.
    for (int i = 0; i < 16; ++i) name += digits[random() % 16];
    return name;
}

}  // namespace

// The first field that fails ends the reading with its error, so a half-filled run is not
// returned.
Result<KeptRun> read_kept_run(std::string_view text)
{
    QM_TRY(json root, parse_json_strict(text));
    QM_TRY(auto rec, RecordReader::open(root, "KeptRun", kRunKeys));
    QM_TRY(std::uint64_t version, rec.required<std::uint64_t>("version"));
    // Checked before the other fields, so a file of another version is refused for its version and
    // not for some field it lacks.
    if (version != kVersion) return AppError::message("a kept run of version " + std::to_string(version));
    KeptRun run;
    QM_TRY(run.game.game_id, rec.required<std::string>("gameId"));
    QM_TRY(run.game.title, rec.required<std::string>("title"));
    QM_TRY(run.game.session_id, rec.required<std::string>("sessionId"));
    QM_TRY(run.game.started_at, rec.required<std::string>("startedAt"));
    QM_TRY(run.game.seconds, rec.required<std::uint64_t>("seconds"));
    QM_TRY(json member, rec.required<json>("startedBy"));
    QM_TRY(auto by, RecordReader::open(member, "RunMember", kMemberKeys));
    QM_TRY(run.game.started_by.user_id, by.required<std::string>("userId"));
    QM_TRY(run.game.started_by.username, by.required<std::string>("username"));
    QM_TRY(run.server_url, rec.required<std::string>("server"));
    QM_TRY(run.through_wine, rec.required<bool>("throughWine"));
    QM_TRY(json keeper, rec.required<json>("keeper"));
    QM_TRY(auto kept, RecordReader::open(keeper, "KeeperName", kKeeperKeys));
    QM_TRY(std::uint32_t pid, kept.required<std::uint32_t>("pid"));
    // Read unsigned but kept as an int: 4294967295 would become -1. System calls such as kill take
    // zero and negative pids for groups of processes, so neither gets through.
    if (pid == 0 || pid > INT32_MAX) return AppError::message("no process has the pid " + std::to_string(pid));
    run.keeper.pid = static_cast<int>(pid);
    QM_TRY(run.keeper.started, kept.required<std::uint64_t>("started"));
    QM_TRY(run.keeper.boot, kept.required<std::string>("boot"));
    QM_TRY(std::int64_t started, rec.required<std::int64_t>("startedNs"));
    run.started = std::chrono::nanoseconds(started);
    // The key must be there even when its value is null; a file without it is refused rather than
    // taken for a game still running.
    if (!rec.find("ended")) return AppError::message("missing field `ended`");
    QM_TRY(run.ended, rec.optional<std::uint64_t>("ended"));
    return run;
}

// Whatever is written here must pass read_kept_run, which is why `ended` is written as null and
// not left out while the game runs.
std::string kept_run_text(const KeptRun& run)
{
    ordered_json out{
        {"version", kVersion},
        {"gameId", run.game.game_id},
        {"title", run.game.title},
        {"sessionId", run.game.session_id},
        {"startedAt", run.game.started_at},
        {"seconds", run.game.seconds},
        {"startedBy", ordered_json{{"userId", run.game.started_by.user_id}, {"username", run.game.started_by.username}}},
        {"server", run.server_url},
        {"throughWine", run.through_wine},
        {"keeper", ordered_json{{"pid", run.keeper.pid}, {"started", run.keeper.started}, {"boot", run.keeper.boot}}},
        {"startedNs", static_cast<std::int64_t>(run.started.count())},
        {"ended", run.ended ? ordered_json(*run.ended) : ordered_json(nullptr)},
    };
    return to_pretty_json(out);
}

fs::path runs_dir(const fs::path& data_dir)
{
    return data_dir / "runs";
}

// Only chooses the paths and makes the folder; no file is written until started() supplies the
// run, and played() and ended() do nothing before that.
Result<std::shared_ptr<RunRecord>> RunRecord::make(const fs::path& data_dir, std::shared_ptr<StateFiles> files)
{
    const fs::path dir = runs_dir(data_dir);
    QM_TRY_VOID(create_private_dirs(dir));
    for (;;) {
        fs::path file = dir / (fresh_name() + ".json");
        std::error_code ec;
        // The note's name must be free too, or an old keeper's note would be taken for this run's.
        if (!fs::exists(file, ec) && !fs::exists(fs::path(file).replace_extension(".end"), ec))
            return std::make_shared<RunRecord>(std::move(file), std::nullopt, std::move(files));
    }
}

std::shared_ptr<RunRecord> RunRecord::of(fs::path file, KeptRun run, std::shared_ptr<StateFiles> files)
{
    return std::make_shared<RunRecord>(std::move(file), std::move(run), std::move(files));
}

// run-1.json gets the note run-1.end. replace_extension changes the path it is called on, hence
// the copy; m_file is declared first, so it is ready when m_note is made from it.
RunRecord::RunRecord(fs::path file, std::optional<KeptRun> run, std::shared_ptr<StateFiles> files)
    : m_file(std::move(file)),
      m_note(fs::path(m_file).replace_extension(".end")),
      m_files(std::move(files)),
      m_run(std::move(run))
{
}

void RunRecord::started(KeptRun run)
{
    {
        std::lock_guard lk(m_mutex);
        // The lock ends with this block, before the write is posted.
        m_run = std::move(run);
    }
    write_later();
}

void RunRecord::played(std::uint64_t seconds)
{
    {
        std::lock_guard lk(m_mutex);
        if (!m_run) return;
        m_run->game.seconds = seconds;
    }
    write_later();
}

void RunRecord::ended(std::uint64_t seconds)
{
    {
        std::lock_guard lk(m_mutex);
        if (!m_run) return;
        m_run->game.seconds = seconds;
        // With `ended` on disk, the next start tells the end instead of looking for the game.
        m_run->ended = seconds;
    }
    write_later();
}

void RunRecord::remove()
{
    {
        std::lock_guard lk(m_mutex);
        // Set at once, ahead of the posted deletion: a write still queued sees it and does not
        // bring the file back, and a write under way holds the mutex, so the deletion waits for
        // it.
        m_removed = true;
    }
    asio::post(Executor::global().blocking_pool(), [self = shared_from_this()] {
        std::lock_guard lk(self->m_mutex);
        std::error_code ec;
        fs::remove(self->m_file, ec);
        fs::remove(self->m_note, ec);
    });
}

void RunRecord::write_later()
{
    // The job holds a shared pointer, so the record outlives its last owner until the write is
    // done. This needs an object owned by a shared_ptr, as make and of create it.
    asio::post(Executor::global().blocking_pool(), [self = shared_from_this()] {
        std::lock_guard lk(self->m_mutex);
        if (self->m_removed || !self->m_run) return;
        // A run that cannot be kept is this client's alone: nothing else depends on it.
        (void)self->m_files->write(self->m_file, kept_run_text(*self->m_run));
    });
}

bool end_was_heard(const Result<nlohmann::json>& told)
{
    if (told.ok()) return true;
    const ErrorKind kind = told.error().kind();
    // Every other kind of error counts as an answer, so a refusal by the server also lets the
    // record be removed.
    return kind != ErrorKind::Network && kind != ErrorKind::Unreachable;
}

bool may_report(const std::string& server_url, const RunMember& member, const StoredSession& signed_in)
{
    // Compared as plain text: the same server written with and without a trailing slash counts as
    // two.
    if (signed_in.server_url != server_url) return false;
    // When both ids are known they decide alone, so a member who was renamed can still report, and
    // another member who took the old name cannot. With either id unknown, the names decide.
    if (!member.user_id.empty() && signed_in.user_id) return member.user_id == *signed_in.user_id;
    return member.username == signed_in.username;
}

}  // namespace qm
