#include "download/commands.h"

#include "common/time.h"
#include "download/engine/journal.h"
#include "download/entry_state.h"
#include "download/safe_names.h"
#include "platform/trust.h"

#include <algorithm>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAlreadyDownloading = "That game is already downloading";

class SystemFileRemover : public detail::FileRemover {
public:
    void remove_file(const fs::path& path) override { (void)::unlink(path.c_str()); }
    void remove_leftovers(const fs::path& path, const TemporaryName& temporary) override
    {
        remove_atomic_write_leftovers(path, temporary);
    }
    void remove_empty_folder(const fs::path& path) override { (void)::rmdir(path.c_str()); }
};

bool is_active(const QueueContents& contents, const std::string& game_id)
{
    return contents.active && *contents.active == game_id;
}

// The entry leaves the queue: its place in the order and its slot.
void remove_from_queue(QueueContents& contents, const std::string& game_id)
{
    auto& order = contents.order;
    order.erase(std::remove(order.begin(), order.end(), game_id), order.end());
    contents.entries.erase(game_id);
}

// An ended entry queued again in place; its root, files and added_at stay.
Task<bool> requeue_if_ended(DownloadQueue& queue, const std::string& game_id)
{
    EntryEvent resume{EntryEvent::Kind::Resume};
    Applied applied = co_await apply_locked(queue, game_id, resume);
    if (!applied.changed) co_return false;
    co_await persist_queue(queue);
    queue.wake.notify();
    co_return true;
}

// The second look before inserting: an entry that went in progress meanwhile refuses.
Task<Result<void>> add_entry(DownloadQueue& queue, QueueEntry entry)
{
    {
        auto contents = co_await queue.lock();
        const std::string id = entry.game_id;
        if (QueueSlot* old = find_queue_slot(*contents, id)) {
            if (is_in_progress(old->entry.status)) co_return AppError::message(kAlreadyDownloading);
            entry.added_at = old->entry.added_at;
        }
        auto snapshot = share_snapshot(new_download_snapshot(entry));
        auto replaced = insert_queue_slot(contents->entries, id, new_queue_slot(std::move(entry), std::move(snapshot)));
        (void)replaced;  // dropped
        if (std::find(contents->order.begin(), contents->order.end(), id) == contents->order.end())
            contents->order.push_back(id);
    }
    co_await persist_queue(queue);
    queue.wake.notify();
    co_return Result<void>{};
}

std::size_t component_count(const fs::path& p)
{
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

}  // namespace

fs::path journal_path(const fs::path& file)
{
    fs::path journal = file;
    journal.replace_filename(file.filename().native() + ".qmpart");
    return journal;
}

namespace {

// The length of the regular file at the path (never through a link), none for anything else.
std::optional<std::uint64_t> regular_file_length(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
    std::uint64_t length = fs::file_size(path, error);
    if (error) return std::nullopt;
    return length;
}

}  // namespace

std::uint64_t bytes_kept_on_disk(const QueueEntry& entry)
{
    if (entry.status == DownloadStatus::Completed || !job_paths_are_safe(entry)) return 0;
    std::uint64_t kept = 0;
    for (const std::string& relative : entry.files) {
        const fs::path target = entry.root / relative;
        auto length = regular_file_length(target);
        if (!length) continue;
        const fs::path journal = journal_path(target);
        std::error_code error;
        if (fs::symlink_status(journal, error).type() == fs::file_type::not_found) {
            kept += *length;
            continue;
        }
        auto text = read_regular_file(journal);
        auto record = text.ok() ? read_chunk_journal(*text) : std::nullopt;
        // A package shorter than its journal says has lost pieces: a resume checks them again.
        if (record && *length >= record->size) kept += done_bytes(*record);
    }
    return kept;
}

TemporaryName journal_temporary(const fs::path& journal)
{
    std::string name = journal.filename().string();
    constexpr std::string_view kExtension = ".qmpart";
    if (name.size() >= kExtension.size() && name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0)
        name.resize(name.size() - kExtension.size());
    return TemporaryName{name, ".qmpart.tmp"};
}

Task<bool> mark_paused(DownloadQueue& queue, std::string game_id, std::optional<std::string> message)
{
    // The test and the change happen under one hold of the lock, so a pause that lands
    // just as the runner takes the entry reaches either the entry or the runner's flags.
    EntryEvent pause{EntryEvent::Kind::Pause};
    pause.message = std::move(message);
    Applied applied = co_await apply_locked(queue, game_id, pause);
    if (!applied.found) co_return false;
    if (applied.flags_only) co_return true;  // the runner records it: nothing to save or wake
    if (applied.was_queued) queue.wake.notify();
    co_await persist_queue(queue);
    co_return true;
}

namespace detail {

FileRemover& system_file_remover()
{
    static SystemFileRemover remover;
    return remover;
}

void remove_job_files(const DownloadJob& job, FileRemover& remover)
{
    if (!job.may_delete_files) return;
    std::vector<fs::path> folders;  // relative to the root, in the order first met
    for (const fs::path& relative : job.files) {
        fs::path target = job.root / relative;
        fs::path journal = journal_path(target);
        // The target goes first: a removal cut short must not leave a full-size file
        // without the journal that says which of its chunks were checked.
        remover.remove_file(target);
        remover.remove_leftovers(journal, journal_temporary(journal));
        remover.remove_file(journal);
        for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path())
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const fs::path& a, const fs::path& b) { return component_count(a) > component_count(b); });
    for (const fs::path& folder : folders) remover.remove_empty_folder(job.root / folder);
    if (job.is_folder) remover.remove_empty_folder(job.root);
}

}  // namespace detail

Task<void> delete_job_files(std::shared_ptr<const DownloadJob> job)
{
    if (!job) co_return;
    // A named local: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto removals = [job] { detail::remove_job_files(*job, detail::system_file_remover()); };
    co_await run_blocking(removals);
}

Task<void> delete_entry_files(DownloadQueue& queue, std::string game_id)
{
    std::shared_ptr<const DownloadJob> job;
    {
        auto contents = co_await queue.lock();
        if (QueueSlot* slot = find_queue_slot(*contents, game_id)) job = slot->job;
    }
    if (job) co_await delete_job_files(job);
    auto contents = co_await queue.lock();
    // An entry the runner took up meanwhile counts its own bytes.
    if (is_active(*contents, game_id)) co_return;
    if (QueueSlot* slot = find_queue_slot(*contents, game_id)) {
        auto s = co_await slot->snapshot->lock();
        s->downloaded_bytes = 0;
        s->finished_bytes = 0;
    }
}

QueueEntry entry_from_manifest(const DownloadManifest& manifest, const fs::path& folder, std::string added_at)
{
    QueueEntry e;
    e.game_id = manifest.game_id;
    e.title = manifest.title;
    e.kind = manifest.kind;
    e.root = manifest.kind == "folder" ? folder / sanitize_name(manifest.title) : folder;
    e.destination = e.root.string();
    e.total_bytes = manifest.total_bytes;
    e.files_total = manifest.files.size();
    for (const ManifestFile& file : manifest.files) {
        auto safe = safe_relative_path(file.path);
        if (!safe.ok()) continue;
        std::string text = safe->generic_string();
        std::replace(text.begin(), text.end(), '\\', '/');
        e.files.push_back(std::move(text));
    }
    e.status = DownloadStatus::Queued;
    e.added_at = std::move(added_at);
    e.auto_resume = false;
    return e;
}

Task<Result<void>> start_download(DownloadQueue& queue, std::string game_id, std::optional<fs::path> destination,
                                  const ClientSource& client_source, const InstallDirSource& install_dir)
{
    if (co_await requeue_if_ended(queue, game_id)) co_return Result<void>{};
    QM_CO_TRY(ApiClient client, co_await client_source());
    QM_CO_TRY(DownloadManifest manifest, co_await api::fetch_manifest(client, game_id));
    fs::path folder;
    if (destination)
        folder = *destination;
    else
        folder = co_await install_dir();  // not inside ?: (g++ 12 destroys its temporaries twice)
    // Whoever else can change the folder could swap the package before it is installed.
    auto judge = [&folder] { return platform::require_only_member_can_change(folder, ::geteuid()); };
    QM_CO_TRY_VOID(co_await run_blocking(judge));
    QueueEntry entry = entry_from_manifest(manifest, folder, format_rfc3339(std::chrono::system_clock::now()));
    co_return co_await add_entry(queue, std::move(entry));
}

Task<bool> pause_download(DownloadQueue& queue, std::string game_id)
{
    std::optional<std::string> no_message;  // named: g++ 12 mishandles temporaries in a co_await
    co_return co_await mark_paused(queue, std::move(game_id), std::move(no_message));
}

Task<bool> cancel_download(DownloadQueue& queue, std::string game_id, bool delete_files)
{
    EntryEvent cancel{EntryEvent::Kind::Cancel};
    cancel.delete_files = delete_files;
    Applied applied = co_await apply_locked(queue, game_id, cancel);
    if (!applied.found) co_return false;
    // The runner stops the transfer, records the cancel and removes the files.
    if (applied.flags_only) co_return true;
    if (delete_files) co_await delete_entry_files(queue, game_id);
    co_await persist_queue(queue);
    co_return true;
}

Task<void> clear_download(DownloadQueue& queue, std::string game_id, bool delete_files)
{
    std::shared_ptr<const DownloadJob> job;
    {
        auto contents = co_await queue.lock();
        if (is_active(*contents, game_id)) co_return;
        if (QueueSlot* slot = find_queue_slot(*contents, game_id)) job = slot->job;
        remove_from_queue(*contents, game_id);
    }
    if (delete_files && job) co_await delete_job_files(job);
    co_await persist_queue(queue);
}

Task<bool> dismiss_completed_download(DownloadQueue& queue, std::string game_id)
{
    {
        auto contents = co_await queue.lock();
        QueueSlot* slot = find_queue_slot(*contents, game_id);
        if (!slot || slot->entry.status != DownloadStatus::Completed || is_active(*contents, game_id)) co_return false;
        remove_from_queue(*contents, game_id);
    }
    co_await persist_queue(queue);
    co_return true;
}

Task<std::vector<DownloadSnapshot>> list_downloads(DownloadQueue& queue)
{
    std::vector<DownloadSnapshot> copies;
    {
        auto contents = co_await queue.lock();
        for (const std::string& id : contents->order) {
            QueueSlot* slot = find_queue_slot(*contents, id);
            if (!slot) continue;
            DownloadSnapshot copy = co_await copy_snapshot(slot->snapshot);
            copies.push_back(std::move(copy));
        }
    }
    // std::string orders by unsigned bytes: UTF-8 byte order, capitals before small letters.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const DownloadSnapshot& a, const DownloadSnapshot& b) { return a.title < b.title; });
    co_return copies;
}

}  // namespace qm
