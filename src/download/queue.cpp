/*
 * Builds and finds the queue's slots in memory, turns stored entries into a queue ready to run,
 * and passes a shutdown request on to the running transfer. Loading takes each entry through
 * entry_as_loaded, gives it a fresh progress record and builds its slot, where the job's paths are
 * checked once for later deletion. The functions that insert and find slots take no lock
 * themselves, so for a live queue the caller must hold it. RunnerStop keeps a mutex of its own,
 * apart from the queue's.
 */
#include "download/queue.h"

#include "download/commands.h"
#include "download/safe_names.h"

#include <algorithm>
#include <array>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Indexed by the enum's value, so the order must match DownloadStatus; a new status needs its name
// at the same position.
constexpr std::array<std::string_view, 7> kStatusNames{
    "queued", "downloading", "verifying", "completed", "failed", "canceled", "paused",
};

// Splits at both kinds of slash and drops empty and "." parts: "a//./b\c" gives a, b, c. ".." is
// kept for the caller to refuse. The views point into the given text and must not outlive it.
std::vector<std::string_view> split_parts(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // start may equal the size after a trailing slash, which yields an empty piece; the next start
    // is past the end and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty() && piece != ".") parts.push_back(piece);
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string_view download_status_name(DownloadStatus status)
{
    return kStatusNames[static_cast<std::size_t>(status)];
}

std::optional<DownloadStatus> download_status_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kStatusNames.size(); ++i)
        if (kStatusNames[i] == name) return static_cast<DownloadStatus>(i);
    return std::nullopt;
}

bool is_in_progress(DownloadStatus status)
{
    return status == DownloadStatus::Queued || status == DownloadStatus::Downloading ||
           status == DownloadStatus::Verifying;
}

void RunnerStop::request()
{
    std::lock_guard lk(m_mutex);
    m_requested = true;
    // exchange returns the old value, so m_raised_cancel becomes true only if no command had
    // raised the flag first. The second test keeps a repeated request from finding the flag up and
    // wrongly clearing that record.
    if (m_cancel && !m_raised_cancel) m_raised_cancel = !m_cancel->exchange(true);
}

bool RunnerStop::requested() const
{
    std::lock_guard lk(m_mutex);
    return m_requested;
}

void RunnerStop::watch(SharedFlag cancel)
{
    std::lock_guard lk(m_mutex);
    m_cancel = std::move(cancel);
    // Covers a stop requested before the transfer was watched. The mutex puts request and watch in
    // order, so one of them raises the flag whichever comes first. Without a request the flag is
    // not touched.
    m_raised_cancel = m_requested && !m_cancel->exchange(true);
}

void RunnerStop::unwatch()
{
    std::lock_guard lk(m_mutex);
    m_cancel.reset();
    // Cleared so that the next entry is not taken for one the stop ended.
    m_raised_cancel = false;
}

bool RunnerStop::stopped_transfer() const
{
    std::lock_guard lk(m_mutex);
    return m_raised_cancel;
}

DownloadSnapshot new_download_snapshot(const QueueEntry& entry)
{
    DownloadSnapshot s;
    s.game_id = entry.game_id;
    s.title = entry.title;
    s.status = entry.status;
    s.total_bytes = entry.total_bytes;
    s.files_total = entry.files_total;
    s.destination = entry.destination;
    s.error = entry.error;
    return s;
}

SharedSnapshot share_snapshot(DownloadSnapshot snapshot)
{
    return std::make_shared<MutexLocked<DownloadSnapshot>>(std::move(snapshot));
}

bool job_paths_are_safe(const QueueEntry& entry)
{
    auto root_parts = split_parts(entry.root.native());
    if (root_parts.empty()) return false;  // "", "/" or ".": no folder of its own
    // Any ".." is refused, even one that would stay inside, because the parts are compared as text
    // and not resolved.
    if (std::find(root_parts.begin(), root_parts.end(), "..") != root_parts.end()) return false;
    // Only a folder job's last part was made from a title, so only there must sanitize_name leave
    // it unchanged.
    if (entry.kind == "folder" && sanitize_name(root_parts.back()) != root_parts.back()) return false;
    return std::all_of(entry.files.begin(), entry.files.end(),
                       [](const std::string& f) { return is_safe_relative_text(f); });
}

QueueSlot new_queue_slot(QueueEntry entry, SharedSnapshot snapshot)
{
    auto job = std::make_shared<DownloadJob>();
    job->root = entry.root;
    job->files.assign(entry.files.begin(), entry.files.end());
    job->is_folder = entry.kind == "folder";
    // The verdict is fixed here with the job's paths, and entry has to be read before it is moved
    // into the slot below.
    job->may_delete_files = job_paths_are_safe(entry);

    QueueSlot slot;
    slot.cancel = make_shared_flag(false);
    slot.pause = make_shared_flag(entry.status == DownloadStatus::Paused);
    slot.delete_files = make_shared_flag(false);
    slot.entry = std::move(entry);
    slot.snapshot = std::move(snapshot);
    slot.job = std::move(job);
    return slot;
}

std::optional<QueueSlot> insert_queue_slot(QueueSlots& entries, const std::string& game_id, QueueSlot slot)
{
    auto it = entries.find(game_id);
    if (it == entries.end()) {
        entries.emplace(game_id, std::move(slot));
        return std::nullopt;
    }
    // Replaces the slot in place; the old one goes back to the caller, who still has its flags and
    // snapshot to deal with.
    QueueSlot old = std::exchange(it->second, std::move(slot));
    return old;
}

QueueSlot* find_queue_slot(QueueContents& contents, std::string_view game_id)
{
    // The map's std::less<> lets a string_view be looked up without building a string. The pointer
    // stays valid until that slot is erased.
    auto it = contents.entries.find(game_id);
    return it == contents.entries.end() ? nullptr : &it->second;
}

Task<DownloadSnapshot> copy_snapshot(const SharedSnapshot& snapshot)
{
    auto s = co_await snapshot->lock();
    co_return *s;
}

namespace {

QueueEntry entry_as_loaded(QueueEntry e)
{
    // auto_resume counts whatever the status says, so even an entry stored as paused is queued
    // again when it is set.
    if (e.auto_resume || e.status == DownloadStatus::Downloading) {
        e.status = DownloadStatus::Queued;
        e.error.reset();
        e.auto_resume = false;
    } else if (e.status == DownloadStatus::Verifying) {
        // auto_resume is already false in this branch, and a stored error is kept.
        e.status = DownloadStatus::Queued;
    }
    return e;
}

}  // namespace

QueueContents queue_as_loaded(std::vector<QueueEntry> entries)
{
    QueueContents contents;
    for (auto& stored : entries) {
        QueueEntry entry = entry_as_loaded(std::move(stored));
        contents.order.push_back(entry.game_id);
        DownloadSnapshot shown = new_download_snapshot(entry);
        // Counted again when the entry runs; until then the question before a cancel or a
        // dismissal tells what keeping its files saves from what the disk holds.
        shown.downloaded_bytes = shown.finished_bytes = bytes_kept_on_disk(entry);
        auto snapshot = share_snapshot(std::move(shown));
        // A separate copy, because the entry is moved in the same call that needs the id and the
        // order in which arguments are evaluated is not fixed.
        std::string id = entry.game_id;
        insert_queue_slot(contents.entries, id, new_queue_slot(std::move(entry), std::move(snapshot)));
    }
    return contents;
}

void set_download_limits(DownloadQueue& queue, std::uint64_t concurrency, bool verify)
{
    // 0 becomes 1, so downloads can still proceed, and 40 becomes 16. The two settings are stored
    // one after the other, so a reader may briefly see a new one beside an old one.
    queue.concurrency.exchange(std::clamp<std::uint64_t>(concurrency, 1, 16));
    queue.verify.exchange(verify);
}

}  // namespace qm
