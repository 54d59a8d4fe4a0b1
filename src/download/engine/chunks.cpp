#include "download/engine/chunks.h"

#include "download/engine/chunk_request.h"
#include "download/engine/chunk_sink.h"
#include "download/engine/source_records.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <limits>
#include <unistd.h>

namespace qm {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr std::uint32_t kMaxChecksumFailures = 4;

// With the cause the system gave ("No space left on device (os error 28)").
AppError write_failure(int error)
{
    return download_write_error(describe_os_error(std::error_code(error, std::system_category())));
}

struct Attempt {
    // Received: the whole body is in and verified, and is yet to be flushed.
    enum class End { Arrived, Received, Retry, ChecksumFailure, Final };
    End end = End::Retry;
    std::optional<ChunkError> error;  // Final
    std::uint64_t bytes = 0;          // what this attempt added to the counter
    double seconds = 0;
    std::shared_ptr<ChunkSink> sink;  // Received
};

enum class WatchEnd { Stopped, TimeLimit };

// Runs beside a request: ends it when a stop flag is raised or its time is up.
Task<WatchEnd> watch_attempt(SharedFlag cancel, SharedFlag file_stop, std::optional<SteadyTime> deadline,
                             std::chrono::milliseconds poll)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(poll);
        co_await timer.async_wait(asio::use_awaitable);
        if (flags_raised(cancel, file_stop)) co_return WatchEnd::Stopped;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return WatchEnd::TimeLimit;
    }
}

Task<Result<api::HttpResponse>> send_request(std::shared_ptr<api::HttpClient> http, api::HttpRequest request,
                                             std::shared_ptr<api::BodySink> sink)
{
    co_return co_await http->send(std::move(request), std::move(sink));
}

Task<ChunkResult> record_done(const ChunkTask& t)
{
    auto journal = co_await t.journal->lock();
    mark_chunk_done(*journal, t.index);
    auto saved = co_await save_journal_on_pool(*journal, t.journal_path);
    if (!saved.ok()) co_return ChunkError::failed(std::move(saved).error());
    t.transfer.finished->add(t.last - t.first + 1);
    co_return std::nullopt;
}

Task<void> learn_etag(const ChunkTask& t, const std::string& etag)
{
    auto journal = co_await t.journal->lock();
    // A weak tag an older version recorded is never sent, so the server's strong one replaces it.
    if (journal->etag && is_strong_etag(*journal->etag)) co_return;
    journal->etag = etag;
    (void)co_await save_journal_on_pool(*journal, t.journal_path);
}

bool ends_the_pass(const Attempt& a)
{
    return a.end == Attempt::End::Final && a.error && a.error->kind != ChunkError::Kind::Stopped;
}

Attempt final_end(ChunkError e)
{
    Attempt a;
    a.end = Attempt::End::Final;
    a.error = std::move(e);
    return a;
}

Attempt plain_end(Attempt::End end)
{
    Attempt a;
    a.end = end;
    return a;
}

Task<Attempt> run_attempt(const ChunkTask& t, const ChosenSource& c, bool whole_file, const std::shared_ptr<api::HttpClient>& http)
{
    api::HttpRequest request;
    std::uint64_t generation = 0;
    if (c.direct) {
        request.url = direct_chunk_url(c.direct_url, t.index, c.grant);
    } else {
        auto token = co_await t.transfer.token->lock();
        TransferClock& clock = *t.timing.clock;
        if (token_due_for_renewal(*token, clock.wall_ms()))
            (void)co_await renew_download_token(*token, t.client, clock);  // on failure the old token still goes out
        auto url = server_chunk_url(t.client, t.transfer.sources->game_id, t.transfer.sources->file_id, token->token);
        if (!url.ok()) co_return final_end(ChunkError::failed(std::move(url).error()));
        request.url = std::move(url).value();
        generation = token->generation;
    }
    // Only the server's own strong tag goes out: a peer's tag is not the server's, and a
    // weak one never matches an If-Range.
    std::optional<std::string> etag;
    if (!c.direct) {
        {
            auto journal = co_await t.journal->lock();
            if (journal->etag && is_strong_etag(*journal->etag)) etag = journal->etag;
        }
        request.headers.push_back({"Range", range_header(t.first, t.last)});
        if (etag) request.headers.push_back({"If-Range", *etag});
        request.minimum_rate = t.timing.server_minimum_rate;
    }

    auto sink = std::make_shared<ChunkSink>(t, c.direct, whole_file);
    auto started = std::chrono::steady_clock::now();
    std::optional<SteadyTime> deadline;
    if (c.direct) deadline = started + t.timing.direct_limit;
    auto raced = co_await (send_request(http, std::move(request), sink) ||
                           watch_attempt(t.cancel, t.file_stop, deadline, t.timing.stop_poll));

    Attempt a;
    a.bytes = sink->bytes();
    auto with_bytes = [&](Attempt end) {
        end.bytes = a.bytes;
        return end;
    };
    if (raced.index() == 1) {
        if (std::get<1>(raced) == WatchEnd::Stopped) co_return with_bytes(final_end(ChunkError::stopped()));
        co_return with_bytes(plain_end(Attempt::End::Retry));
    }
    if (sink->stopped()) co_return with_bytes(final_end(ChunkError::stopped()));
    if (sink->open_failure()) co_return with_bytes(final_end(ChunkError::failed(*sink->open_failure())));
    if (sink->write_error() != 0) co_return with_bytes(final_end(ChunkError::failed(write_failure(sink->write_error()))));
    if (!sink->began()) co_return with_bytes(plain_end(Attempt::End::Retry));  // no answer

    ChunkAnswer answer = sink->kind();
    std::string message;  // an error answer's
    if (answer == ChunkAnswer::ErrorAnswer) {
        bool read_whole = std::get<0>(raced).ok();
        ServerRefusal refusal = judge_error_answer(sink->status(), read_whole ? sink->error_body() : std::string());
        answer = refusal.kind;
        message = std::move(refusal.message);
    }
    switch (answer) {
    case ChunkAnswer::Accepted:
        break;
    case ChunkAnswer::Changed:
        co_return with_bytes(final_end(ChunkError::changed()));
    case ChunkAnswer::ErrorAnswer:  // judged above: never left as it is
    case ChunkAnswer::Retry:
        co_return with_bytes(plain_end(Attempt::End::Retry));
    case ChunkAnswer::QuotaExceeded:
        co_return with_bytes(final_end(ChunkError::quota(std::move(message))));
    case ChunkAnswer::TokenExpired: {
        TransferClock& clock = *t.timing.clock;
        auto renewed = co_await renew_after_refusal(*t.transfer.token, generation, sink->status(), t.client, clock);
        if (!renewed.ok()) co_return with_bytes(final_end(ChunkError::failed(std::move(renewed).error())));
        co_return with_bytes(plain_end(Attempt::End::Retry));
    }
    case ChunkAnswer::Failed:
        co_return with_bytes(final_end(ChunkError::failed(AppError::server(std::move(message), sink->status()))));
    }

    // Learned before the permit goes, so the file's next request already carries it.
    if (!c.direct && !etag && sink->etag() && is_strong_etag(*sink->etag())) co_await learn_etag(t, *sink->etag());
    a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The digest was taken as the bytes came, so the verdict needs nothing from the disk.
    if (a.bytes < t.last - t.first + 1) {
        a.end = Attempt::End::Retry;
        co_return a;
    }
    if (t.expected_sha256 && !sink->digest_matches(*t.expected_sha256)) {
        a.end = Attempt::End::ChecksumFailure;
        co_return a;
    }
    a.end = Attempt::End::Received;
    a.sink = sink;
    co_return a;
}

// A chunk that verified, after its request: what is still buffered is written and the
// whole is flushed to disk.
Task<Attempt> settle_arrival(const ChunkTask& t, Attempt a)
{
    auto sink = std::move(a.sink);
    auto ended = [&a](Attempt end) {
        end.bytes = a.bytes;
        end.seconds = a.seconds;
        return end;
    };
    int fd = sink->fd();
    auto write_tail = [sink] { return sink->write_buffer(); };
    bool tail_written = co_await run_blocking(write_tail);
    if (!tail_written) co_return ended(final_end(ChunkError::failed(write_failure(sink->write_error()))));
    auto flush_to_disk = [fd] { return ::fdatasync(fd) == 0 ? 0 : errno; };
    int synced = co_await run_blocking(flush_to_disk);
    if (synced != 0) co_return ended(final_end(ChunkError::failed(write_failure(synced))));
    co_return ended(plain_end(Attempt::End::Arrived));
}

}  // namespace

// g++ 12 takes Asio's frame allocator (aligned_alloc, released by its own class operator
// delete, which frees it) for a mismatch once it inlines both into this coroutine's ramp.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<ChunkResult> fetch_chunk(ChunkTask t)
{
    const bool whole_file = t.first == 0 && t.last + 1 == t.file_size;
    std::uint32_t attempts = 0;
    std::uint32_t checksum_failures = 0;
    for (;;) {
        if (flags_raised(t.cancel, t.file_stop)) co_return ChunkError::stopped();
        // The file transfer hands over the first attempt's permit; a retry waits for one.
        if (!t.permit.held()) {
            t.permit = co_await AsyncSemaphore::acquire(t.transfer.permits);
            if (flags_raised(t.cancel, t.file_stop)) co_return ChunkError::stopped();
        }
        ChosenSource choice = co_await choose_chunk_source(*t.transfer.sources);
        Attempt a;
        {
            HttpLanes::Lease lane = HttpLanes::take(t.transfer.lanes, t.client.http());
            a = co_await run_attempt(t, choice, whole_file, lane.client());
        }
        // The request is over: its permit and its connection go to the next chunk while
        // this one is flushed and journaled. Its source's figures are in first, so the
        // next chunk's choice already counts them.
        if (a.end == Attempt::End::Received) co_await note_delivery(*t.transfer.sources, choice, a.bytes, a.seconds);
        // An answer that ends the file's pass stops the file before the permit goes:
        // the loop that takes the permit next must start no chunk of a copy that is gone.
        if (ends_the_pass(a)) t.file_stop->store(true);
        t.permit.release();
        if (a.end == Attempt::End::Received) a = co_await settle_arrival(t, std::move(a));
        if (a.end != Attempt::End::Arrived) t.transfer.downloaded->subtract(a.bytes);

        switch (a.end) {
        case Attempt::End::Arrived:
            co_return co_await record_done(t);
        case Attempt::End::Received:  // settled above
        case Attempt::End::Retry:
            if (choice.direct)
                co_await note_host_failure(*t.transfer.sources, t.client, *t.timing.clock, *choice.node_id,
                                           "it did not answer");
            break;
        case Attempt::End::ChecksumFailure:
            if (choice.direct)
                co_await note_host_failure(*t.transfer.sources, t.client, *t.timing.clock, *choice.node_id,
                                           "it served bytes that did not verify");
            if (++checksum_failures == kMaxChecksumFailures) {
                co_return ChunkError::failed(AppError::message(
                    "Chunk " + std::to_string(t.index) + " failed its checksum " + std::to_string(checksum_failures) +
                    " times. The copy being served does not match what the server recorded."));
            }
            break;
        case Attempt::End::Final:
            co_return std::move(*a.error);
        }
        // Counted before the wait, so the first retry waits 1 s.
        if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
        SharedFlag cancel = t.cancel;
        SharedFlag file_stop = t.file_stop;
        std::function<bool()> stop_early = [cancel, file_stop] { return flags_raised(cancel, file_stop); };
        co_await t.timing.clock->sleep(retry_wait(attempts), std::move(stop_early));
    }
}
#pragma GCC diagnostic pop

}  // namespace qm
