/*
 * Runs one blocking libcurl GET on a thread of its own and hands the timings and byte count back
 * to the waiting coroutine. The header and body callbacks write into a single Measure that lives
 * on the stack of perform, and either can end the transfer early by returning 0. Its two flags
 * tell such a wanted stop from a real failure, which is checked for a time-out and for a
 * connection that never came about before the handle is freed.
 */
#include "api/measured_get.h"

#include "api/easy_options.h"
#include "api/http_text.h"
#include "api/roots.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace qm::api {

namespace {

using Clock = std::chrono::steady_clock;

struct Measure {
    Clock::time_point start;
    std::uint64_t limit = UINT64_MAX;
    AnswerHeaders headers;
    bool refused = false;  // a final status outside 2xx: stopped at its headers on purpose
    bool filled = false;   // body_limit reached: stopped on purpose
    MeasuredAnswer answer;

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& m = *static_cast<Measure*>(user);
    std::string_view line(data, size * count);
    if (!m.headers.take(line)) return line.size();
    long status = m.headers.status();
    m.answer.status = status;
    m.answer.headers_seconds = m.seconds();
    if (status < 200 || status > 299) {
        m.refused = true;
        return 0;  // ends the transfer before its body
    }
    return line.size();
}

// The piece that reaches the limit is counted whole, so the total can pass it: with a limit of
// 1000 and pieces of 600 bytes, the second call counts 1200 and stops.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& m = *static_cast<Measure*>(user);
    std::size_t n = size * count;
    m.answer.body_bytes += n;
    if (m.answer.body_bytes >= m.limit) {
        m.filled = true;
        return 0;
    }
    return n;
}

// Must run before curl_easy_cleanup, since the system error is read from the handle. Both flags
// can be set at once: a connect that fails with ETIMEDOUT is CURLE_COULDNT_CONNECT and a time-out
// too.
TransferFailure describe_failure(CURL* easy, CURLcode code)
{
    TransferFailure f;
    f.description = curl_easy_strerror(code);
    long os_error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
    f.timed_out = code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
        f.connect_failed = true;
        break;
    default:
        break;
    }
    return f;
}

// The same configuration HttpClient gives its requests, for one GET.
MeasuredAnswer perform(const MeasuredRequest& request)
{
    init_curl();
    Measure m;
    m.limit = request.body_limit;
    auto roots = trusted_roots_pem();
    CURL* e = curl_easy_init();
    if (!roots.ok() || !e) {
        if (e) curl_easy_cleanup(e);
        m.answer.failure = TransferFailure{false, false, "builder error"};
        return m.answer;
    }
    auto getenv_fn = +[](const char* name) -> const char* { return std::getenv(name); };
    ProxySettings proxy = proxy_settings_from_env(request.url.rfind("http://", 0) == 0 ? "http" : "https", getenv_fn);

    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary string may go, but the transfer uses the
    // list itself, which has to stay until the transfer is over.
    for (const auto& h : request.headers) headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    headers = curl_slist_append(headers, "Expect:");

    set_shared_options(e, request.url, *roots, proxy);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (request.time_limit) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit->count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &m);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &m);

    m.start = Clock::now();
    CURLcode code = curl_easy_perform(e);
    m.answer.total_seconds = m.seconds();
    // Returning 0 from a callback makes libcurl report a write error, so the code alone would turn
    // both wanted stops into failures.
    if (code != CURLE_OK && !m.refused && !m.filled) m.answer.failure = describe_failure(e, code);
    curl_easy_cleanup(e);
    curl_slist_free_all(headers);
    return m.answer;
}

}  // namespace

Task<MeasuredAnswer> measured_get(MeasuredRequest request)
{
    auto caller = co_await asio::this_coro::executor;
    // Shared by the coroutine and the thread without a lock: the thread fills it before posting
    // the handler, and the coroutine reads it only once that handler has resumed it.
    auto slot = std::make_shared<std::optional<MeasuredAnswer>>();
    // A thread of its own: a probe may wait on the network for a long time, and the
    // blocking pool is for file work. g++ 12 needs the initiation as a named local.
    auto initiate = [caller, slot, request = std::move(request)](auto handler) mutable {
        std::thread([caller, slot, request = std::move(request), handler = std::move(handler)]() mutable {
            slot->emplace(perform(request));
            asio::post(caller, std::move(handler));
        }).detach();
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
    co_return std::move(**slot);
}

}  // namespace qm::api
