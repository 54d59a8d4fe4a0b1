#pragma once
// What the download commands do to the queue, and the operations they share with the
// runner and the file transfer. None of them transfers anything: an entry the runner is
// transferring is reached only through its flags, and the runner records the result.

#include "api/manifest.h"
#include "common/executor.h"
#include "common/files.h"
#include "common/result.h"
#include "download/queue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The resume journal beside a file being downloaded: its name followed by ".qmpart".
std::filesystem::path journal_path(const std::filesystem::path& file);
// How the journal's temporary siblings are named: the file's name, a random part and
// ".qmpart.tmp" ("Game.zip.Xq3…v0.qmpart.tmp"; earlier versions used "Game.zip.qmpart.tmp").
TemporaryName journal_temporary(const std::filesystem::path& journal);

// What a resume of the entry would start from, as its files on disk show it: the pieces
// each journal lists, beside a package of the length the journal gives, and the files in
// place without a journal (a file loses its journal once every piece is in). None for a
// completed entry, and none by paths that failed the safe-path check.
std::uint64_t bytes_kept_on_disk(const QueueEntry& entry);

// Marks the entry paused with `message` as its error, whatever its status; true when the
// queue holds it. Wakes the runner when the entry was queued. Of the entry the runner
// holds it only raises the pause and cancel flags: the runner records the pause.
Task<bool> mark_paused(DownloadQueue& queue, std::string game_id, std::optional<std::string> message);

// Removes the job's files (each file, then its journals), the folders they leave empty,
// deepest first, and the root when the job made it from the title. Failures, missing
// files included, are ignored. A job whose paths failed the safe-path check removes
// nothing. The removals run one after another on the blocking pool.
Task<void> delete_job_files(std::shared_ptr<const DownloadJob> job);
// delete_job_files for the entry's job, then its downloaded_bytes back to 0.
Task<void> delete_entry_files(DownloadQueue& queue, std::string game_id);

// The new entry that a manifest describes: kind "folder" puts it in a folder named after
// the title inside `folder`; a file whose path is unsafe is left out of `files` but still
// counted in `files_total`.
QueueEntry entry_from_manifest(const DownloadManifest& manifest, const std::filesystem::path& folder,
                               std::string added_at);

using InstallDirSource = std::function<Task<std::filesystem::path>()>;

// Re-queues an ended entry without asking the server; otherwise fetches the manifest
// with a client from `client_source` and queues a new entry in `destination` (or the
// folder `install_dir` answers). Fails with "That game is already downloading" when an
// entry for the manifest's game is in progress; a failure changes nothing.
Task<Result<void>> start_download(DownloadQueue& queue, std::string game_id, std::optional<fs::path> destination,
                                  const ClientSource& client_source, const InstallDirSource& install_dir);
// True when the queue holds the game.
Task<bool> pause_download(DownloadQueue& queue, std::string game_id);
Task<bool> cancel_download(DownloadQueue& queue, std::string game_id, bool delete_files);
// Removes the entry from the queue (not the one being transferred).
Task<void> clear_download(DownloadQueue& queue, std::string game_id, bool delete_files);
// Removes the game's entry when it has completed, leaving its files: once the game is
// uninstalled that entry names a package that is gone, which the next start would try
// to install again. True when it went (and the queue was saved).
Task<bool> dismiss_completed_download(DownloadQueue& queue, std::string game_id);
// Copies of the snapshots, sorted by title in byte order (stable: equal titles keep queue order).
Task<std::vector<DownloadSnapshot>> list_downloads(DownloadQueue& queue);

namespace detail {

// The file system as delete_job_files uses it; tests record the calls.
class FileRemover {
public:
    virtual ~FileRemover() = default;
    virtual void remove_file(const std::filesystem::path& path) = 0;
    // Removes what atomic writes of `path` with this naming left behind.
    virtual void remove_leftovers(const std::filesystem::path& path, const TemporaryName& temporary) = 0;
    // Removes the folder only when it is empty.
    virtual void remove_empty_folder(const std::filesystem::path& path) = 0;
};
FileRemover& system_file_remover();
// The removals of delete_job_files, in their order, on the calling thread.
void remove_job_files(const DownloadJob& job, FileRemover& remover);

}  // namespace detail

}  // namespace qm
