#include "api/http.h"

#include "api/easy_options.h"
#include "api/http_text.h"
#include "api/roots.h"
#include "common/text.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <curl/curl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qm::api {

namespace {

constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 3;
constexpr long kMaxCachedConnections = 64;
// Far above any real answer of the API; a body held in memory past it ends the transfer.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

std::atomic<long> g_stall_seconds{60};

// A header value may not break the header block: no control characters but tab.
bool valid_header_value(std::string_view v)
{
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
    });
}

const char* env_value(const char* (*getenv)(const char*), const char* upper, const char* lower)
{
    const char* v = getenv(upper);
    if (v && *v) return v;
    v = getenv(lower);
    if (v && *v) return v;
    return nullptr;
}

int set_keepalive_probes(void*, curl_socket_t fd, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int probes = kKeepAliveProbes;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const
{
    for (const auto& h : headers)
        if (equals_ascii_nocase(h.name, name)) return &h.value;
    return nullptr;
}

ProxySettings proxy_settings_from_env(std::string_view scheme, const char* (*getenv)(const char*))
{
    ProxySettings out;
    // Under CGI the request's headers arrive as HTTP_* variables, so HTTP_PROXY could be
    // chosen by whoever sent the request: no proxy at all then.
    if (const char* cgi = getenv("REQUEST_METHOD"); cgi && *cgi) return out;
    const char* specific = scheme == "http" ? env_value(getenv, "HTTP_PROXY", "http_proxy")
                                            : env_value(getenv, "HTTPS_PROXY", "https_proxy");
    const char* all = env_value(getenv, "ALL_PROXY", "all_proxy");
    if (specific)
        out.proxy = specific;
    else if (all)
        out.proxy = all;
    if (!out.proxy.empty())
        if (const char* no = env_value(getenv, "NO_PROXY", "no_proxy")) out.no_proxy = no;
    return out;
}

std::string redact_url(std::string_view url)
{
    std::string out(url);
    // user:password@ in the authority
    if (auto scheme_end = out.find("://"); scheme_end != std::string::npos) {
        std::size_t auth_begin = scheme_end + 3;
        std::size_t auth_end = out.find_first_of("/?#", auth_begin);
        if (auth_end == std::string::npos) auth_end = out.size();
        std::size_t at = out.rfind('@', auth_end);
        if (at != std::string::npos && at >= auth_begin) out.erase(auth_begin, at + 1 - auth_begin);
    }
    std::size_t query = out.find('?');
    if (query == std::string::npos) return out;
    std::size_t pos = query + 1;
    while (pos <= out.size()) {
        std::size_t end = out.find_first_of("&#", pos);
        if (end == std::string::npos) end = out.size();
        std::string_view param(out.data() + pos, end - pos);
        if (starts_with_ascii_nocase(param, "token=")) {
            out.replace(pos + 6, end - pos - 6, "[hidden]");
            end = pos + 6 + 8;
        }
        if (end >= out.size() || out[end] == '#') break;
        pos = end + 1;
    }
    return out;
}

const char* redirect_protocols(std::string_view url)
{
    bool secure = starts_with_ascii_nocase(url, "https://");
    return secure ? "https" : "http,https";
}

namespace detail {
void set_stall_seconds(long seconds)
{
    g_stall_seconds = seconds;
}
long stall_seconds()
{
    return g_stall_seconds;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------

namespace {

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest request;
    std::shared_ptr<BodySink> sink;
    HttpResponse response;
    AnswerHeaders answer_headers;
    bool body_phase = false;  // the final answer's headers are complete
    bool sink_decided = false;
    bool sink_streaming = false;
    std::optional<AppError> sink_error;
    bool canceled = false;
    std::optional<Result<HttpResponse>> result;
    asio::any_io_executor caller;
    // Resumes the awaiting task on its own executor; set once, called once.
    std::function<void()> resume;
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

// Decides once where the final answer's body goes.
bool decide_sink(Transfer& t)
{
    if (t.sink_decided) return true;
    t.sink_decided = true;
    if (!t.sink) return true;
    auto begun = t.sink->begin(t.response.status, t.response.headers);
    if (!begun.ok()) {
        t.sink_error = std::move(begun).error();
        return false;
    }
    t.sink_streaming = *begun;
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (t.answer_headers.take(line)) {
        t.body_phase = true;
        t.response.status = t.answer_headers.status();
        t.response.headers = t.answer_headers.headers();
    }
    return line.size();
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::size_t len = size * count;
    if (!decide_sink(t)) return 0;
    if (t.sink_streaming) {
        auto written = t.sink->write(data, len);
        if (!written.ok()) {
            t.sink_error = std::move(written).error();
            return 0;
        }
        return len;
    }
    // An answer kept in memory is bounded, so an endless or huge body cannot use up the
    // memory; bodies that a sink takes (files) stream to disk without a bound.
    if (len > kMaxBodyBytes - t.response.body.size()) {
        t.sink_error = AppError::network("the server's answer is larger than 64 MiB");
        return 0;
    }
    t.response.body.append(data, len);
    return len;
}

struct UploadCursor {
    std::shared_ptr<UploadSource> source;
    std::uint64_t offset = 0;
};

}  // namespace

struct HttpClient::Impl {
    std::string roots;  // PEM, referenced by every easy handle without copying
    ProxySettings proxy_http;
    ProxySettings proxy_https;
    CURLM* multi = nullptr;

    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> incoming;
    std::vector<std::shared_ptr<Transfer>> to_cancel;
    bool stopping = false;
    std::thread worker;
    std::vector<std::shared_ptr<Transfer>> active;  // worker thread only

    ~Impl()
    {
        {
            std::lock_guard lk(mutex);
            stopping = true;
        }
        if (worker.joinable()) {
            curl_multi_wakeup(multi);
            worker.join();
        }
        for (auto& t : active) curl_multi_remove_handle(multi, t->easy);
        active.clear();
        if (multi) curl_multi_cleanup(multi);
    }

    void submit(std::shared_ptr<Transfer> t)
    {
        std::lock_guard lk(mutex);
        incoming.push_back(std::move(t));
        if (!worker.joinable()) worker = std::thread([this] { run(); });
        curl_multi_wakeup(multi);
    }

    void cancel(const std::shared_ptr<Transfer>& t)
    {
        std::lock_guard lk(mutex);
        to_cancel.push_back(t);
        curl_multi_wakeup(multi);
    }

    void run();
    void finish(std::shared_ptr<Transfer> t, CURLcode code);
    Result<void> configure(Transfer& t);
};

namespace {

std::size_t upload_read(char* into, std::size_t size, std::size_t count, void* user)
{
    auto* cursor = static_cast<UploadCursor*>(user);
    long n = cursor->source->read_at(cursor->offset, into, size * count);
    if (n < 0) return CURL_READFUNC_ABORT;
    cursor->offset += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

int upload_seek(void* user, curl_off_t offset, int origin)
{
    auto* cursor = static_cast<UploadCursor*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    cursor->offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Upload cursors live beside their transfer for as long as the easy handle may read.
struct UploadTransfer : Transfer {
    UploadCursor cursor;
};

AppError transfer_error(const Transfer& t, CURLcode code)
{
    std::string url = " for url (" + redact_url(t.request.url) + ")";
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
        return AppError::network("builder error" + url);
    case CURLE_TOO_MANY_REDIRECTS:
        return AppError::network("error following redirect" + url);
    case CURLE_UNSUPPORTED_PROTOCOL: {
        long redirects = 0;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
        char* next = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
        if (redirects > 0 || next) return AppError::network("error following redirect" + url);
        return AppError::network("builder error" + url);
    }
    default:
        break;
    }
    if (t.body_phase) return AppError::network("request or response body error" + url);
    return AppError::network("error sending request" + url);
}

}  // namespace

Result<void> HttpClient::Impl::configure(Transfer& t)
{
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    const ProxySettings& proxy = r.url.rfind("http://", 0) == 0 ? proxy_http : proxy_https;
    set_shared_options(e, r.url, roots, proxy);
    // A request that names a minimum rate fails below it, not only when nothing moves.
    if (r.minimum_rate) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint64_t>(r.minimum_rate->bytes_per_second, 1)));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(r.minimum_rate->over.count(), 1)));
    }
    // Custom Authorization headers stay with the original host on redirects (curl's rule
    // unless CURLOPT_UNRESTRICTED_AUTH, which stays off).
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, set_keepalive_probes);
    // No cookie engine, no Accept-Encoding, no decompression: curl's defaults, left alone.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    auto add_header = [&](const std::string& line) { t.headers = curl_slist_append(t.headers, line.c_str()); };
    for (const auto& h : r.headers) {
        if (!valid_header_value(h.value) || !valid_header_value(h.name)) return AppError::network("builder error for url (" + redact_url(r.url) + ")");
        add_header(h.name + ": " + h.value);
    }
    if (r.bearer) {
        if (!valid_header_value(*r.bearer)) return AppError::network("builder error for url (" + redact_url(r.url) + ")");
        add_header("Authorization: Bearer " + *r.bearer);
    }
    add_header("Expect:");

    if (r.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (std::holds_alternative<std::monostate>(r.body)) {
        if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            add_header("Content-Type:");
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
    } else if (auto* bytes = std::get_if<std::string>(&r.body)) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, bytes->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
        auto& up = static_cast<UploadTransfer&>(t);
        up.cursor.source = std::get<std::shared_ptr<UploadSource>>(r.body);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, upload_read);
        curl_easy_setopt(e, CURLOPT_READDATA, &up.cursor);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, upload_seek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &up.cursor);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(up.cursor.source->size()));
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    return {};
}

void HttpClient::Impl::run()
{
    for (;;) {
        std::deque<std::shared_ptr<Transfer>> adding;
        std::vector<std::shared_ptr<Transfer>> canceling;
        {
            std::lock_guard lk(mutex);
            if (stopping) return;
            adding.swap(incoming);
            canceling.swap(to_cancel);
        }
        for (auto& t : adding) {
            if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                finish(t, CURLE_FAILED_INIT);
                continue;
            }
            active.push_back(t);
        }
        for (auto& t : canceling) {
            auto it = std::find(active.begin(), active.end(), t);
            if (it == active.end()) continue;  // already done
            curl_multi_remove_handle(multi, t->easy);
            active.erase(it);
            t->canceled = true;
            finish(t, CURLE_ABORTED_BY_CALLBACK);
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode code = msg->data.result;
            auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t->easy == easy; });
            if (it == active.end()) continue;
            auto t = *it;
            active.erase(it);
            curl_multi_remove_handle(multi, easy);
            finish(t, code);
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void HttpClient::Impl::finish(std::shared_ptr<Transfer> t, CURLcode code)
{
    if (t->canceled) {
        t->result.emplace(AppError::network("error sending request for url (" + redact_url(t->request.url) + ")"));
    } else if (code == CURLE_OK) {
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
        if (!t->body_phase) t->response.headers = t->answer_headers.headers();
        // An empty body still reaches the sink, so a 2xx download creates its file.
        if (decide_sink(*t))
            t->result.emplace(std::move(t->response));
        else
            t->result.emplace(std::move(*t->sink_error));
    } else if (t->sink_error) {
        t->result.emplace(std::move(*t->sink_error));
    } else {
        t->result.emplace(transfer_error(*t, code));
    }
    t->sink.reset();
    auto resume = std::move(t->resume);
    t->resume = nullptr;
    resume();
}

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create()
{
    init_curl();
    std::shared_ptr<HttpClient> client(new HttpClient());
    auto roots = trusted_roots_pem();
    if (!roots.ok()) return AppError::network("builder error");
    client->m_impl->roots = std::move(roots).value();
    client->m_impl->multi = curl_multi_init();
    if (!client->m_impl->multi) return AppError::network("builder error");
    // Idle connections stay in this client's cache between its requests.
    curl_multi_setopt(client->m_impl->multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    auto getenv_fn = +[](const char* name) -> const char* { return std::getenv(name); };
    client->m_impl->proxy_http = proxy_settings_from_env("http", getenv_fn);
    client->m_impl->proxy_https = proxy_settings_from_env("https", getenv_fn);
    return client;
}

namespace {

// The transfer is built outside the coroutine, so no temporaries of it live in a
// coroutine frame.
Result<std::shared_ptr<Transfer>> prepare_transfer(HttpClient::Impl& impl, HttpRequest request, std::shared_ptr<BodySink> sink)
{
    bool streams_upload = std::holds_alternative<std::shared_ptr<UploadSource>>(request.body);
    std::shared_ptr<Transfer> t;
    if (streams_upload)
        t = std::make_shared<UploadTransfer>();
    else
        t = std::make_shared<Transfer>();
    t->request = std::move(request);
    t->response.url = t->request.url;
    t->sink = std::move(sink);
    t->easy = curl_easy_init();
    if (!t->easy) return AppError::network("builder error for url (" + redact_url(t->request.url) + ")");
    QM_TRY_VOID(impl.configure(*t));
    return t;
}

}  // namespace

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request, std::shared_ptr<BodySink> sink)
{
    auto self = shared_from_this();
    QM_CO_TRY(std::shared_ptr<Transfer> t, prepare_transfer(*m_impl, std::move(request), std::move(sink)));
    t->caller = co_await asio::this_coro::executor;
    Impl* impl = m_impl.get();
    std::weak_ptr<HttpClient> weak_client = self;
    // A named object, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice, which here would drop the transfer too early.
    auto initiation = [impl, t, weak_client](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            std::weak_ptr<Transfer> weak = t;
            slot.assign([weak_client, weak](asio::cancellation_type) {
                auto client = weak_client.lock();
                auto strong = weak.lock();
                if (client && strong) client->m_impl->cancel(strong);
            });
        }
        // The handler is move-only: it waits in a shared slot until the worker resumes it.
        using Handler = decltype(handler);
        auto slot_for_handler = std::make_shared<std::optional<Handler>>(std::move(handler));
        t->resume = [slot_for_handler, caller = t->caller] {
            asio::post(caller, [slot_for_handler]() mutable {
                Handler h(std::move(**slot_for_handler));
                slot_for_handler->reset();
                std::move(h)();
            });
        };
        impl->submit(t);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
    co_return std::move(*t->result);
}

}  // namespace qm::api
