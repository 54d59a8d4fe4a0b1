#include "download/engine/chunks.h"

#include "api/sources.h"
#include "common/crypto.h"
#include "common/files.h"
#include "download/engine/chunk_request.h"
#include "download/engine/source_choice.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace qm {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Body bytes are written in blocks of this size rather than as each small piece arrives.
constexpr std::size_t kWriteBlock = 512 * 1024;
// An error answer's body is read up to this many bytes; an envelope is far smaller.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
constexpr std::uint32_t kMaxChecksumFailures = 4;

// With the cause the system gave ("No space left on device (os error 28)").
AppError write_failure(int error)
{
    return AppError::message("Could not write to the download location: " +
                             describe_os_error(std::error_code(error, std::system_category())));
}

bool flags_raised(const SharedFlag& cancel, const SharedFlag& file_stop)
{
    return cancel->load() || file_stop->load();
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Takes one answer's body on the HTTP client's thread: an accepted body goes straight
// into the target at the chunk's place (hashed on the way), an error answer's body is
// kept for its envelope, and anything else is not read at all.
class ChunkSink final : public api::BodySink {
public:
    ChunkSink(const ChunkTask& t, bool direct, bool whole_file)
        : m_cancel(t.cancel), m_file_stop(t.file_stop), m_counter(t.transfer.downloaded), m_target(t.target),
          m_first(t.first), m_length(t.last - t.first + 1), m_direct(direct), m_whole_file(whole_file),
          m_hashing(t.expected_sha256.has_value())
    {
    }
    ~ChunkSink() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    Result<bool> begin(long status, const std::vector<api::HttpHeader>& headers) override
    {
        m_began = true;
        m_status = status;
        m_kind = classify_chunk_answer(m_direct, status, m_whole_file);
        if (m_kind == ChunkAnswer::ErrorAnswer) return true;
        if (m_kind != ChunkAnswer::Accepted) return end_transfer();
        for (const auto& h : headers) {
            if (iequals(h.name, "etag")) {
                m_etag = h.value;
                break;
            }
        }
        // The file transfer created the target at its full size; it is never created here,
        // nor reached through a link planted since.
        auto opened = open_regular_file(m_target, O_WRONLY);
        if (!opened.ok()) {
            m_open_failure = std::move(opened).error();
            return end_transfer();
        }
        m_fd = *opened;
        m_buffer.reserve(kWriteBlock);
        return true;
    }

    Result<void> write(const char* data, std::size_t size) override
    {
        if (m_kind == ChunkAnswer::ErrorAnswer) {
            std::size_t room = kErrorBodyLimit - m_error_body.size();
            m_error_body.append(data, std::min(room, size));
            if (size > room) return end_transfer();
            return {};
        }
        if (flags_raised(m_cancel, m_file_stop)) {
            m_stopped = true;
            return end_transfer();
        }
        std::uint64_t room = m_length - m_bytes;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
        if (take > 0) {
            if (m_hashing) m_sha.update(data, take);
            m_buffer.append(data, take);
            m_bytes += take;
            m_counter->add(take);
            if (m_buffer.size() >= kWriteBlock && !write_buffer()) return end_transfer();
        }
        // Bytes beyond the chunk are dropped; there is no point in receiving them.
        if (take < size) return end_transfer();
        return {};
    }

    // Writes what is buffered at its place; false (and remembered) on failure.
    bool write_buffer()
    {
        const char* p = m_buffer.data();
        std::size_t left = m_buffer.size();
        while (left > 0) {
            ssize_t n = ::pwrite(m_fd, p, left, static_cast<off_t>(m_first + m_written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_write_error = n < 0 ? errno : EIO;
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            m_written += static_cast<std::uint64_t>(n);
        }
        m_buffer.clear();
        return true;
    }

    bool began() const { return m_began; }
    long status() const { return m_status; }
    ChunkAnswer kind() const { return m_kind; }
    bool stopped() const { return m_stopped; }
    // The system's error of a failed write, 0 while none failed.
    int write_error() const { return m_write_error; }
    const std::optional<AppError>& open_failure() const { return m_open_failure; }
    const std::optional<std::string>& etag() const { return m_etag; }
    const std::string& error_body() const { return m_error_body; }
    std::uint64_t bytes() const { return m_bytes; }
    int fd() const { return m_fd; }
    std::string digest_hex() { return to_hex(m_sha.finish()); }

private:
    // Ends the transfer early; the attempt is judged by what the sink recorded.
    static AppError end_transfer() { return AppError::message("chunk transfer ended by its sink"); }

    SharedFlag m_cancel;
    SharedFlag m_file_stop;
    std::shared_ptr<ByteCounter> m_counter;
    std::filesystem::path m_target;
    std::uint64_t m_first;
    std::uint64_t m_length;
    bool m_direct;
    bool m_whole_file;
    bool m_hashing;

    bool m_began = false;
    long m_status = 0;
    ChunkAnswer m_kind = ChunkAnswer::Retry;
    bool m_stopped = false;
    int m_write_error = 0;
    std::optional<AppError> m_open_failure;
    std::optional<std::string> m_etag;
    std::string m_error_body;
    int m_fd = -1;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_written = 0;
    std::string m_buffer;
    Sha256 m_sha;
};

struct Choice {
    bool direct = false;
    std::optional<std::string> node_id;  // direct attempts only
    std::string direct_url;
    std::string grant;
};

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

Task<Choice> choose(TransferSources& sources)
{
    auto list = co_await sources.list.lock();
    Choice c;
    if (list->empty()) co_return c;
    const TransferSource& s = (*list)[choose_source(*list)];
    if (s.is_direct_host()) {
        c.direct = true;
        c.node_id = s.node_id;
        c.direct_url = *s.direct_url;
        c.grant = *s.grant;
    }
    co_return c;
}

Task<void> refresh_sources(const ChunkTask& t)
{
    TransferSources& s = *t.transfer.sources;
    TransferClock& clock = *t.timing.clock;
    {
        auto last = co_await s.last_refresh.lock();
        SteadyTime now = clock.now();
        if (*last && now - **last < 60s) co_return;
        *last = now;  // a failed request counts as a refresh too
    }
    auto listed = co_await api::fetch_game_sources(t.client, s.game_id);
    if (!listed.ok()) co_return;
    auto list = co_await s.list.lock();
    for (const auto& src : listed->sources) {
        if (!src.node_id || !src.direct_url || !src.grant) continue;
        for (auto& rec : *list) {
            if (rec.node_id != src.node_id) continue;
            rec.direct_url = src.direct_url;
            rec.grant = src.grant;
            rec.game_id = src.game_id;
            rec.file_id = src.file_id;
            rec.failures = 0;
            rec.failed = false;
        }
    }
}

Task<void> host_failure(const ChunkTask& t, const std::string& node_id, std::string_view reason)
{
    bool refresh = true;
    {
        auto list = co_await t.transfer.sources->list.lock();
        auto rec = std::find_if(list->begin(), list->end(), [&](const TransferSource& s) { return s.node_id == node_id; });
        if (rec != list->end() && rec->direct_url) {
            if (rec->failures < std::numeric_limits<std::uint32_t>::max()) ++rec->failures;
            if (rec->failures >= 2) {
                refresh = false;
                rec->failed = true;
                std::string line = "quellmoor: " + rec->label + " is not answering directly (" + std::string(reason) +
                                   "); using the server for the rest of this download\n";
                std::fputs(line.c_str(), stderr);
            }
        }
    }
    if (refresh) co_await refresh_sources(t);
}

Task<void> note_success(const ChunkTask& t, const Choice& c, const Attempt& a)
{
    if (!(a.seconds > 0)) co_return;
    double sample = static_cast<double>(a.bytes) / a.seconds;
    auto list = co_await t.transfer.sources->list.lock();
    auto rec = std::find_if(list->begin(), list->end(), [&](const TransferSource& s) {
        return c.direct ? s.node_id == c.node_id : !s.node_id.has_value();
    });
    if (rec == list->end()) co_return;
    rec->failures = 0;
    rec->delivered_bytes += a.bytes;
    rec->throughput = rec->throughput ? 0.9 * *rec->throughput + 0.1 * sample : sample;
}

Task<ChunkResult> record_done(const ChunkTask& t)
{
    auto journal = co_await t.journal->lock();
    mark_chunk_done(*journal, t.index);
    ChunkJournal copy = *journal;
    auto path = t.journal_path;
    auto save = [copy = std::move(copy), path = std::move(path)] { return save_journal(copy, path); };
    auto saved = co_await run_blocking(save);
    if (!saved.ok()) co_return ChunkError::failed(std::move(saved).error());
    co_return std::nullopt;
}

Task<void> learn_etag(const ChunkTask& t, const std::string& etag)
{
    auto journal = co_await t.journal->lock();
    // A weak tag an older version recorded is never sent, so the server's strong one replaces it.
    if (journal->etag && is_strong_etag(*journal->etag)) co_return;
    journal->etag = etag;
    ChunkJournal copy = *journal;
    auto path = t.journal_path;
    auto save = [copy = std::move(copy), path = std::move(path)] { return save_journal(copy, path); };
    (void)co_await run_blocking(save);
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

// A "token_expired" refusal of a request sent with the token of `generation`.
Task<Attempt> on_token_expired(const ChunkTask& t, std::uint64_t generation, long status)
{
    auto token = co_await t.transfer.token->lock();
    // Another chunk renewed it meanwhile: this one only has to try again.
    if (token->generation != generation) co_return plain_end(Attempt::End::Retry);
    if (token->last_renewal && t.timing.clock->now() - *token->last_renewal < 30s)
        co_return final_end(ChunkError::failed(AppError::server("The server refused access to this download.", status)));
    auto renewed = co_await renew_download_token(*token, t.client, *t.timing.clock);
    if (!renewed.ok()) co_return final_end(ChunkError::failed(std::move(renewed).error()));
    co_return plain_end(Attempt::End::Retry);
}

bool same_digest(std::string_view computed, std::string_view expected)
{
    return computed.size() == expected.size() && iequals(computed, expected);
}

Task<Attempt> run_attempt(const ChunkTask& t, const Choice& c, bool whole_file, const std::shared_ptr<api::HttpClient>& http)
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
    case ChunkAnswer::TokenExpired:
        co_return with_bytes(co_await on_token_expired(t, generation, sink->status()));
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
    if (t.expected_sha256 && !same_digest(sink->digest_hex(), *t.expected_sha256)) {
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

Task<Result<void>> renew_download_token(TokenState& token, const ApiClient& client, TransferClock& clock)
{
    auto issued = co_await api::issue_download_token(client, token.game_id);
    if (!issued.ok()) co_return std::move(issued).error();
    token.token = issued->token;
    token.expires_ms = expiry_ms(issued->expires_at);
    token.last_renewal = clock.now();
    token.lifetime_ms = token_lifetime_ms(token.expires_ms, clock.wall_ms());
    ++token.generation;
    co_return Result<void>{};
}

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
        Choice choice = co_await choose(*t.transfer.sources);
        Attempt a;
        {
            HttpLanes::Lease lane = HttpLanes::take(t.transfer.lanes, t.client.http());
            a = co_await run_attempt(t, choice, whole_file, lane.client());
        }
        // The request is over: its permit and its connection go to the next chunk while
        // this one is flushed and journaled. Its source's figures are in first, so the
        // next chunk's choice already counts them.
        if (a.end == Attempt::End::Received) co_await note_success(t, choice, a);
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
            if (choice.direct) co_await host_failure(t, *choice.node_id, "it did not answer");
            break;
        case Attempt::End::ChecksumFailure:
            if (choice.direct) co_await host_failure(t, *choice.node_id, "it served bytes that did not verify");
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

}  // namespace qm
