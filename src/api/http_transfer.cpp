// One transfer: its handle's own options, the callbacks that fill its answer, and the
// errors it ends with.

#include "api/easy_options.h"
#include "api/http_worker.h"
#include "common/text.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace qm::api {

namespace {

constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 3;
// Far above any real answer of the API; a body held in memory past it ends the transfer.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

int set_keepalive_probes(void*, curl_socket_t fd, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int probes = kKeepAliveProbes;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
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

}  // namespace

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

AppError transfer_error(const Transfer& t, CURLcode code)
{
    const std::string& url = t.request.url;
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
        return url_error("builder error", url);
    case CURLE_TOO_MANY_REDIRECTS:
        return url_error("error following redirect", url);
    case CURLE_UNSUPPORTED_PROTOCOL: {
        long redirects = 0;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
        char* next = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
        if (redirects == 0 && !next) return url_error("builder error", url);
        // Once curl has followed, the address it refused to go on with is the effective one.
        char* refused = next;
        if (!refused) curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &refused);
        if (refused && starts_with_ascii_nocase(url, "https://") && starts_with_ascii_nocase(refused, "http://"))
            return insecure_redirect_error(refused);
        return url_error("error following redirect", url);
    }
    default:
        break;
    }
    if (t.body_phase) return url_error("request or response body error", url);
    return url_error("error sending request", url);
}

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
        if (!valid_header_value(h.value) || !valid_header_value(h.name)) return url_error("builder error", r.url);
        add_header(h.name + ": " + h.value);
    }
    if (r.bearer) {
        if (!valid_header_value(*r.bearer)) return url_error("builder error", r.url);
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
    if (!t->easy) return url_error("builder error", t->request.url);
    QM_TRY_VOID(impl.configure(*t));
    return t;
}

}  // namespace qm::api
