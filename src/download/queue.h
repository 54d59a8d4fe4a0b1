#pragma once
// The download queue: its records, the queue in memory with its lock, wake-up and
// limits, the file download-queue.json, and the small operations that the download
// commands, the runner and the progress reporter share.

#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"
#include "common/shared_flag.h"
#include "common/state_file.h"
#include "common/sync.h"
#include "common/wake_signal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class ApiClient;  // api/: a server client built from the stored sign-in

enum class DownloadStatus { Queued, Downloading, Verifying, Completed, Failed, Canceled, Paused };

// "queued", "downloading", "verifying", "completed", "failed", "canceled", "paused".
std::string_view download_status_name(DownloadStatus status);
// Exact names only (letter case counts; "canceled" has one "l").
std::optional<DownloadStatus> download_status_from_name(std::string_view name);
// Queued, downloading and verifying; the others have ended.
bool is_in_progress(DownloadStatus status);

// One download job as download-queue.json keeps it; declaration order is the file's key order.
struct QueueEntry {
    std::string game_id;
    std::string title;
    std::string kind;  // the manifest's package kind; only "folder" means something here
    std::filesystem::path root;
    std::string destination;
    std::uint64_t total_bytes = 0;
    std::uint64_t files_total = 0;
    std::vector<std::string> files;  // safe relative paths, "/" between components
    DownloadStatus status = DownloadStatus::Queued;
    std::optional<std::string> error;
    std::string added_at;  // RFC 3339, kept as text
    bool auto_resume = false;

    bool operator==(const QueueEntry&) const = default;
};

struct PersistedQueue {
    std::uint32_t version = 1;
    std::vector<QueueEntry> entries;  // queue order
};

struct SourceStatus {
    std::optional<std::string> node_id;
    std::string label;
    std::string status;
    std::optional<std::string> detail;

    bool operator==(const SourceStatus&) const = default;
};

// The progress record of one entry, as list_downloads answers it and download://progress carries it.
struct DownloadSnapshot {
    std::string game_id;
    std::string title;
    DownloadStatus status = DownloadStatus::Queued;
    std::uint64_t total_bytes = 0;
    std::uint64_t downloaded_bytes = 0;
    // Of those, the bytes of whole pieces in the journal (and of whole files): what a resume
    // keeps. The rest belongs to pieces still arriving, which a stop throws away.
    std::uint64_t finished_bytes = 0;
    std::uint64_t bytes_per_second = 0;
    std::uint64_t files_total = 0;
    std::uint64_t files_completed = 0;
    std::optional<std::string> current_file;
    std::string destination;
    std::optional<std::string> error;
    std::vector<SourceStatus> sources;

    bool operator==(const DownloadSnapshot&) const = default;
};

using SharedSnapshot = std::shared_ptr<MutexLocked<DownloadSnapshot>>;

// What one slot downloads; fixed when the slot is built, shared read-only with the transfer.
struct DownloadJob {
    std::filesystem::path root;
    std::vector<std::filesystem::path> files;  // relative to root, in the entry's order
    bool is_folder = false;                     // the root was made from the title: remove it too
    // False when the root or a file path failed the safe-path check (a damaged or
    // hand-edited queue file): nothing may then be deleted by these paths.
    bool may_delete_files = true;
};

struct QueueSlot {
    QueueEntry entry;
    SharedSnapshot snapshot;
    SharedFlag cancel;        // raised: a running transfer stops
    SharedFlag pause;         // raised with cancel: the stop is a pause
    SharedFlag delete_files;  // raised with cancel: remove the job's files once stopped
    std::shared_ptr<const DownloadJob> job;
};

using QueueSlots = std::map<std::string, QueueSlot, std::less<>>;

// The members that only the queue's mutex guards.
struct QueueContents {
    std::vector<std::string> order;     // game ids in queue order
    std::optional<std::string> active;  // the entry the runner transfers; only the runner sets it
    QueueSlots entries;
};

// The runner's stop, asked for once at shutdown by whoever owns set-up's state. The
// runner then leaves its loop: at once when it waits for work, and when it transfers an
// entry, once that transfer has stopped as a closed program would stop it (the entry is
// not ended: it goes on at the next start). Without it the runner would wait on the
// queue's wake-up for ever, holding the queue that holds it.
class RunnerStop {
public:
    // From any thread; never blocks. Raises the cancel flag the runner is watching.
    void request();
    bool requested() const;
    // The runner names the cancel flag of the entry it transfers (raised at once when the
    // stop was asked for already), and lets go of it when the entry ends.
    void watch(SharedFlag cancel);
    void unwatch();
    // Whether the stop, not a command, raised the watched flag.
    bool stopped_transfer() const;

private:
    mutable std::mutex m_mutex;
    bool m_requested = false;
    SharedFlag m_cancel;
    bool m_raised_cancel = false;
};

// Yields a server client built from the sign-in stored at the moment of the call, or
// NotSignedIn. Built at start-up around the stored-session lock; only the runner calls it.
using ClientSource = std::function<Task<Result<ApiClient>>()>;

class DownloadQueue : public std::enable_shared_from_this<DownloadQueue> {
public:
    using Access = MutexLocked<QueueContents>::Access;

    DownloadQueue(std::filesystem::path queue_path, ClientSource client_source, QueueContents contents = {})
        : queue_path(std::move(queue_path)), client_source(std::move(client_source)), m_contents(std::move(contents))
    {
    }

    // order, active and entries. Take it before any snapshot mutex, never across a
    // request, a wait, a file removal or persist_queue.
    Task<Access> lock() { return m_contents.lock(); }
    Access lock_blocking() { return m_contents.lock_blocking(); }

    // Asks the runner to stop (see RunnerStop) and wakes it to see that.
    void stop_runner()
    {
        runner_stop.request();
        wake.notify();
    }

    const std::filesystem::path queue_path;
    // Writes queue_path: the application state's, once start-up has handed it over.
    std::shared_ptr<StateFiles> files = std::make_shared<StateFiles>();
    const ClientSource client_source;
    WakeSignal wake;
    std::atomic<std::uint64_t> concurrency{8};
    std::atomic<bool> verify{true};
    std::atomic<bool> runner_started{false};
    RunnerStop runner_stop;
    // Held by persist_queue from its copy of the queue to the rename, so saves land in
    // the order they copied and an older copy never replaces a newer one.
    AsyncMutex save_lock;
    // Whether the first save has removed what cut-short saves of an earlier run left
    // (guarded by save_lock).
    bool leftovers_removed = false;
    // While the file is behind memory (a save failed), it is saved again this often
    // besides at every change; tests shorten it.
    std::chrono::milliseconds save_retry_interval{30'000};
    // The last save failed: the file is behind memory.
    std::atomic<bool> save_behind{false};
    // A timer saves again while the file is behind.
    std::atomic<bool> catching_up{false};

private:
    MutexLocked<QueueContents> m_contents;
};

// A fresh progress record showing the entry's own values and no progress.
DownloadSnapshot new_download_snapshot(const QueueEntry& entry);
// The snapshot behind a new mutex, as slots hold it.
SharedSnapshot share_snapshot(DownloadSnapshot snapshot);
// A slot with its job; pause starts raised exactly for a paused entry, the other flags lowered.
QueueSlot new_queue_slot(QueueEntry entry, SharedSnapshot snapshot);
// Puts the slot under the id and hands back the slot it replaced.
std::optional<QueueSlot> insert_queue_slot(QueueSlots& entries, const std::string& game_id, QueueSlot slot);
// The slot of exactly that id, or nullptr.
QueueSlot* find_queue_slot(QueueContents& contents, std::string_view game_id);
// A full copy, taken while the snapshot's mutex is held.
Task<DownloadSnapshot> copy_snapshot(const SharedSnapshot& snapshot);

// Whether an entry's root and files may be used to delete files: the root has a real
// folder name and no ".." part (and, for a folder made from a title, ends in a name that
// sanitize_name leaves alone), and every file is already in its safe relative form.
bool job_paths_are_safe(const QueueEntry& entry);

// The queue as a start finds it in its file: interrupted transfers are queued again, and
// each entry shows the bytes its files on disk keep (bytes_kept_on_disk) as downloaded
// and finished. A file naming one game twice puts the id twice into the order; the map
// keeps the later entry.
QueueContents queue_as_loaded(std::vector<QueueEntry> entries);

// Stores the download settings into the queue's atomics; concurrency is clamped to 1..16.
void set_download_limits(DownloadQueue& queue, std::uint64_t concurrency, bool verify);

// Writes the whole queue to queue_path through a temporary sibling of its own
// ("download-queue.json.Xq3…v0.tmp"). Never fails its caller: when a save cannot be
// written the previous file stays, one line on standard error says so, and the queue is
// saved again at the next change and every save_retry_interval until a save lands.
// Takes the queue's lock itself; the caller must not hold it.
Task<void> persist_queue(DownloadQueue& queue);

// For a process that ends without unwinding (the window closed, a child done): saves the
// whole queue once more and waits until that save has landed, or `limit` has passed (a
// hung disk must not keep a closed client running). Saves land in the order they copy
// the queue, so one still being written lands first and this one holds every change made
// before the call. Blocks: never call it on an executor thread.
void persist_queue_before_exit(const std::shared_ptr<DownloadQueue>& queue, std::chrono::milliseconds limit);

// The file's bytes as a queue, or the reader's refusal of the whole file.
Result<PersistedQueue> read_persisted_queue(std::string_view bytes);
Result<QueueEntry> read_queue_entry(const json& value);
// The file form. Fails only for a root that is not UTF-8 text.
Result<std::string> write_persisted_queue(const PersistedQueue& queue);

ordered_json download_snapshot_json(const DownloadSnapshot& snapshot);
// Compact, keys in declaration order.
std::string write_download_snapshot(const DownloadSnapshot& snapshot);

}  // namespace qm
