// download-queue.json: the strict reader, the writer and persist_queue.

#include "download/queue.h"

#include "common/files.h"
#include "common/state_file.h"
#include "common/system_path.h"

#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <future>
#include <memory>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string_view> kEntryKeys{
    "game_id", "title", "kind", "root", "destination", "total_bytes",
    "files_total", "files", "status", "error", "added_at", "auto_resume",
};

Result<DownloadStatus> read_status(const RecordReader& rec)
{
    QM_TRY(auto name, rec.required<std::string>("status"));
    auto status = download_status_from_name(name);
    if (!status)
        return AppError::message("unknown variant `" + name +
                                 "`, expected one of `queued`, `downloading`, `verifying`, `completed`, `failed`, "
                                 "`canceled`, `paused`");
    return *status;
}

ordered_json optional_text(const std::optional<std::string>& v)
{
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json entry_json(const QueueEntry& e)
{
    ordered_json o = ordered_json::object();
    o["game_id"] = e.game_id;
    o["title"] = e.title;
    o["kind"] = e.kind;
    o["root"] = e.root.native();
    o["destination"] = e.destination;
    o["total_bytes"] = e.total_bytes;
    o["files_total"] = e.files_total;
    o["files"] = e.files;
    o["status"] = std::string(download_status_name(e.status));
    o["error"] = optional_text(e.error);
    o["added_at"] = e.added_at;
    o["auto_resume"] = e.auto_resume;
    return o;
}

}  // namespace

Result<QueueEntry> read_queue_entry(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "QueueEntry", kEntryKeys));
    QueueEntry e;
    QM_TRY(e.game_id, rec.required<std::string>("game_id"));
    QM_TRY(e.title, rec.required<std::string>("title"));
    QM_TRY(e.kind, rec.required<std::string>("kind"));
    QM_TRY(e.root, rec.required<fs::path>("root"));
    // The destination and each file's name inside the root are used as paths too.
    QM_TRY(fs::path destination, rec.required<fs::path>("destination"));
    e.destination = destination.native();
    QM_TRY(e.total_bytes, rec.required<std::uint64_t>("total_bytes"));
    QM_TRY(e.files_total, rec.required<std::uint64_t>("files_total"));
    QM_TRY(std::vector<fs::path> files, rec.required<std::vector<fs::path>>("files"));
    for (const auto& file : files) e.files.push_back(file.native());
    QM_TRY(e.status, read_status(rec));
    QM_TRY(e.error, rec.optional<std::string>("error"));
    QM_TRY(e.added_at, rec.required<std::string>("added_at"));
    QM_TRY(e.auto_resume, rec.required<bool>("auto_resume"));
    return e;
}

Result<PersistedQueue> read_persisted_queue(std::string_view bytes)
{
    QM_TRY(auto value, parse_json_strict(bytes));
    QM_TRY(auto rec, RecordReader::open(value, "PersistedQueue", {"version", "entries"}));
    PersistedQueue q;
    QM_TRY(q.version, rec.required<std::uint32_t>("version"));
    const json* entries = rec.find("entries");
    if (!entries) return AppError::message("missing field `entries`");
    if (!entries->is_array()) return json_type_error(*entries, "a sequence");
    q.entries.reserve(entries->size());
    for (const auto& item : *entries) {
        QM_TRY(auto entry, read_queue_entry(item));
        q.entries.push_back(std::move(entry));
    }
    return q;
}

Result<std::string> write_persisted_queue(const PersistedQueue& queue)
{
    ordered_json entries = ordered_json::array();
    for (const auto& e : queue.entries) entries.push_back(entry_json(e));
    ordered_json doc = ordered_json::object();
    doc["version"] = queue.version;
    doc["entries"] = std::move(entries);
    try {
        return doc.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::type_error&) {
        return AppError::message("path contains invalid UTF-8 characters");
    }
}

namespace {

// One save; whether the file now holds the queue as memory does.
Task<bool> save_queue(DownloadQueue& queue)
{
    // The save lock is held from the copy to the rename, the hand-off to the blocking pool
    // included, so saves land in the order they copied; the queue's own lock only for the copy.
    auto saving = co_await queue.save_lock.lock();
    PersistedQueue copy;
    {
        auto q = co_await queue.lock();
        for (const auto& id : q->order)
            if (const QueueSlot* slot = find_queue_slot(*q, id)) copy.entries.push_back(slot->entry);
    }
    Result<void> saved;
    auto text = write_persisted_queue(copy);
    if (text.ok()) {
        // The write and its two flushes wait on the disk: never on an executor thread,
        // where a slow disk or a hung mount would stall every command.
        fs::path path = queue.queue_path;
        std::shared_ptr<StateFiles> files = queue.files;
        // The first save also clears away what saves of an earlier run left when they
        // were cut short: every save makes a temporary file of its own, so none is reused.
        bool first = !std::exchange(queue.leftovers_removed, true);
        auto write = [&path, &files, &text, first] {
            if (first) remove_atomic_write_leftovers(path);
            return files->write(path, *text);
        };
        saved = co_await run_blocking(write);
    } else {
        saved = std::move(text).error();
    }
    if (saved.ok()) {
        queue.save_behind = false;
        co_return true;
    }
    // Memory stays the reference; the file is behind it until a save lands. Said once
    // for each time it falls behind.
    if (!queue.save_behind.exchange(true)) {
        std::string line = "quellmoor: could not save the download queue to " + queue.queue_path.string() + " (" +
                           saved.error().detail() + "); it is kept in memory and saved again as soon as it can be\n";
        std::fputs(line.c_str(), stderr);
    }
    co_return false;
}

// Saves again every save_retry_interval until a save lands or the queue is gone.
Task<void> catch_up(std::weak_ptr<DownloadQueue> weak, std::chrono::milliseconds every)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(every);
        co_await timer.async_wait(asio::use_awaitable);
        auto queue = weak.lock();
        if (!queue) co_return;
        if (co_await save_queue(*queue)) {
            queue->catching_up = false;
            // A save that failed while this one ran found the catch-up still running.
            if (!queue->save_behind || queue->catching_up.exchange(true)) co_return;
        }
    }
}

}  // namespace

Task<void> persist_queue(DownloadQueue& queue)
{
    if (co_await save_queue(queue)) co_return;
    // The next change saves everything again; until then, and while that fails, so does a
    // timer. It holds the queue only while it saves (a queue not held by a shared_ptr,
    // as in some tests, is saved again only at its next change).
    if (queue.catching_up.exchange(true)) co_return;
    std::weak_ptr<DownloadQueue> weak = queue.weak_from_this();
    if (weak.expired()) {
        queue.catching_up = false;
        co_return;
    }
    asio::co_spawn(Executor::global().get(), catch_up(std::move(weak), queue.save_retry_interval), asio::detached);
}

namespace {

Task<void> last_save(std::shared_ptr<DownloadQueue> queue, std::shared_ptr<std::promise<void>> landed)
{
    (void)co_await save_queue(*queue);
    landed->set_value();
}

}  // namespace

void persist_queue_before_exit(const std::shared_ptr<DownloadQueue>& queue, std::chrono::milliseconds limit)
{
    auto landed = std::make_shared<std::promise<void>>();
    auto future = landed->get_future();
    asio::co_spawn(Executor::global().get(), last_save(queue, landed), asio::detached);
    (void)future.wait_for(limit);
}

ordered_json download_snapshot_json(const DownloadSnapshot& s)
{
    ordered_json sources = ordered_json::array();
    for (const auto& src : s.sources) {
        ordered_json o = ordered_json::object();
        o["node_id"] = optional_text(src.node_id);
        o["label"] = src.label;
        o["status"] = src.status;
        o["detail"] = optional_text(src.detail);
        sources.push_back(std::move(o));
    }
    ordered_json o = ordered_json::object();
    o["game_id"] = s.game_id;
    o["title"] = s.title;
    o["status"] = std::string(download_status_name(s.status));
    o["total_bytes"] = s.total_bytes;
    o["downloaded_bytes"] = s.downloaded_bytes;
    o["finished_bytes"] = s.finished_bytes;
    o["bytes_per_second"] = s.bytes_per_second;
    o["files_total"] = s.files_total;
    o["files_completed"] = s.files_completed;
    o["current_file"] = optional_text(s.current_file);
    o["destination"] = s.destination;
    o["error"] = optional_text(s.error);
    o["sources"] = std::move(sources);
    return o;
}

std::string write_download_snapshot(const DownloadSnapshot& snapshot)
{
    return download_snapshot_json(snapshot).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace qm
