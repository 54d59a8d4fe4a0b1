/*
 * Turns calls such as get, put or upload_file into HTTP requests, and their answers into JSON, a
 * file on disk or an AppError. A call builds its request with make_request and url, has authorize
 * add the token, sends it through the shared HttpClient and lets check_response turn away non-2xx
 * answers before it reads the body. The calls differ mostly in that last step: some insist on
 * JSON, changes and uploads let a blank answer stand for null, and a download is written through
 * FileSink. The tasks keep a pointer to their ApiClient, so it must outlive them.
 */
#include "api/client.h"

#include "common/fd.h"
#include "common/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QM_BUILTIN_SERVER_URL
#error "QM_BUILTIN_SERVER_URL must be defined by the build"
#endif

namespace qm::api {

namespace {

constexpr const char* kJson = "application/json";

// Takes the errno value as an argument, so that a caller can save it before a close overwrites it.
AppError os_file_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

// An open file whose bytes are read as the client sends them.
class FileUpload : public UploadSource {
public:
    FileUpload(Fd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    // pread leaves the descriptor's position alone, so any part can be read again, for instance
    // from offset 0. An interrupted call is repeated; otherwise the result goes out as it came: a
    // byte count that may be less than asked, 0 at the end of the file, -1 on failure.
    long read_at(std::uint64_t offset, char* into, std::size_t size) override
    {
        for (;;) {
            ssize_t n = ::pread(m_fd.get(), into, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    }

private:
    Fd m_fd;
    // Measured when the file was opened and not refreshed if the file changes during the upload.
    std::uint64_t m_size;
};

// Writes a 2xx answer's body into the destination, creating it only then.
class FileSink : public BodySink {
public:
    explicit FileSink(fs::path destination) : m_path(std::move(destination)) {}

    // Answers false for a non-2xx status before it touches the path, so an error answer neither
    // makes directories nor empties a file already there. On a 2xx, O_TRUNC drops the old content
    // at once, before the first byte is written.
    Result<bool> begin(long status, const std::vector<HttpHeader>&) override
    {
        if (status < 200 || status > 299) return false;
        // A bare file name has no parent, and then no directory is made.
        if (m_path.has_parent_path()) QM_TRY_VOID(create_dirs(m_path.parent_path()));
        m_fd = Fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!m_fd) return os_file_error(errno);
        return true;
    }

    // Counts on begin having answered true, since that is where m_fd is opened.
    Result<void> write(const char* data, std::size_t size) override
    {
        return write_all(m_fd.get(), data, size);
    }

    // Waits until the writes have reached the disk, then closes the file.
    Result<void> finish()
    {
        // Either nothing was opened or an earlier finish already took the descriptor; both count
        // as success without a sync.
        if (!m_fd) return {};
        Fd file = std::move(m_fd);
        int rc = ::fsync(file.get());
        // Saved before reset(), whose close can overwrite errno.
        int err = errno;
        file.reset();
        if (rc != 0) return os_file_error(err);
        return {};
    }

private:
    fs::path m_path;
    Fd m_fd;
};

// Lets tabs and bytes 32 to 126 through. One other byte, such as 0xC3 from UTF-8 text, drops the
// whole value and not just that byte; an empty header passes as empty text.
std::optional<std::string> visible_header(const HttpResponse& response, std::string_view name)
{
    const std::string* value = response.header(name);
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
    }
    return *value;
}

HttpRequest make_request(std::string method, std::string url)
{
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

// Carries either a descriptor with its size or an error, so error must be looked at before fd is
// used.
struct OpenedFile {
    Fd fd;
    std::uint64_t size = 0;
    std::optional<AppError> error;
};

}  // namespace

std::string builtin_server_url()
{
#ifdef QUELLMOOR_TESTING
    // An empty variable counts as unset.
    if (const char* v = std::getenv("QUELLMOOR_TEST_SERVER_URL"); v && *v) return v;
#endif
    return QM_BUILTIN_SERVER_URL;
}

std::string normalize_server_url(std::string_view address)
{
    std::string out(is_valid_utf8(address) ? trim_white_space(address) : address);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (out.rfind("http://", 0) != 0 && out.rfind("https://", 0) != 0) out = "https://" + out;
    return out;
}

// The views point at string literals, so they stay valid after the call. A number missing from the
// table, such as 306 or 599, gives none, which status_sentence replaces with its placeholder.
std::optional<std::string_view> reason_phrase(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
    }
}

namespace {

std::optional<std::string> text_member(const json& value)
{
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

// ["disk full"] fills only the message, ["E7", "disk full"] fills both, and an empty array or one
// of three elements gives none. A part that is not text does not spoil the other: [7, "disk full"]
// keeps its message and has no code.
std::optional<ErrorEnvelope> read_error_object(const json& error)
{
    ErrorEnvelope out;
    if (error.is_array()) {
        if (error.size() == 1) {
            out.message = text_member(error[0]);
        } else if (error.size() == 2) {
            out.code = text_member(error[0]);
            out.message = text_member(error[1]);
        } else {
            return std::nullopt;
        }
        return out;
    }
    auto rec = RecordReader::open(error, "ErrorBody", {"code", "message"});
    if (!rec.ok()) return std::nullopt;
    if (const json* code = rec->find("code")) out.code = text_member(*code);
    if (const json* message = rec->find("message")) out.message = text_member(*message);
    return out;
}

}  // namespace

std::optional<ErrorEnvelope> read_error_envelope(std::string_view body)
{
    auto value = parse_json_strict(utf8_lossy(body));
    if (!value.ok()) return std::nullopt;
    auto outer = RecordReader::open(*value, "ErrorEnvelope", {"error"});
    if (!outer.ok()) return std::nullopt;
    const json* error = outer->find("error");
    // Text, numbers and null under "error" end here, so read_error_object is given only objects
    // and arrays.
    if (!error || (!error->is_object() && !error->is_array())) return std::nullopt;
    return read_error_object(*error);
}

// For the API, 410 breaks out of the switch to the general form, "Server returned 410 Gone", while
// the package file has its own sentence. A status without a phrase, such as 599, reads "Server
// returned 599 <unknown status code>".
std::string status_sentence(long status, AnsweredBy answered_by)
{
    const bool file = answered_by == AnsweredBy::PackageFile;
    switch (status) {
    case 401: return file ? "Not signed in" : "Incorrect username or password";
    case 403: return "You do not have access to that";
    case 404: return "Not found";
    case 410:
        if (file) return "No longer available on the server";
        break;
    default: break;
    }
    if (file) return "Server returned " + std::to_string(status);
    auto phrase = reason_phrase(status);
    return "Server returned " + std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

// A redirect status that gets this far is a failure like any other outside 200 to 299. An envelope
// with only a code falls back to the status sentence; an empty message still counts as a message.
Result<void> check_response(long status, std::string_view body)
{
    if (status >= 200 && status <= 299) return {};
    auto envelope = read_error_envelope(body);
    if (envelope && envelope->message) return AppError::server(std::move(*envelope->message), status);
    return AppError::server(status_sentence(status, AnsweredBy::Api), status);
}

// The parser's detail is dropped, so both failures read the same. Unlike read_text_body, this does
// not turn an empty body into null.
Result<json> decode_json_body(std::string_view body)
{
    // A byte-order mark is not JSON, though the parser would skip it.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return AppError::network("error decoding response body");
    auto value = parse_json_value(body);
    if (!value.ok()) return AppError::network("error decoding response body");
    return value;
}

// Null for blank text lets an answer without a body, such as a 204, count as a success. The
// parser's detail is kept in the error here.
Result<json> read_text_body(std::string_view body)
{
    std::string text = utf8_lossy(body);
    if (is_blank(text)) return json(nullptr);
    // A byte-order mark is not JSON, though the parser would skip it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return AppError::message("Malformed response: expected value at line 1, column 1");
    auto value = parse_json_value(text);
    if (!value.ok()) return AppError::message("Malformed response: " + value.error().detail());
    return value;
}

// ---------------------------------------------------------------------------------------

}  // namespace qm::api

namespace qm {

using namespace api;

// Normalizes the address once, so that url() can append to it without looking for slashes.
Result<ApiClient> ApiClient::create(std::string_view server_address, std::optional<std::string> token)
{
    auto http = HttpClient::create();
    if (!http.ok()) return std::move(http).error();  // the token goes with the failed attempt
    return ApiClient(normalize_server_url(server_address), std::move(token), std::move(http).value());
}

// The path must bring its own leading slash: "/items" ends in "/api/items", while "items" would
// end in "/apiitems".
std::string ApiClient::url(std::string_view path) const
{
    return m_base + "/api" + std::string(path);
}

// Called before the send, so a client without a token fails without any network traffic.
Result<void> ApiClient::authorize(HttpRequest& request) const
{
    if (!m_token) return AppError::not_signed_in();
    request.bearer = *m_token;
    return {};
}

// Stops at the first failure, be it an error from the HttpClient or a status outside 2xx, so
// callers can read the response they get as a success.
Task<Result<HttpResponse>> ApiClient::send_checked(HttpRequest request) const
{
    QM_CO_TRY(HttpResponse response, co_await m_http->send(std::move(request)));
    QM_CO_TRY_VOID(check_response(response.status, response.body));
    co_return response;
}

Task<Result<json>> ApiClient::get(std::string path) const
{
    HttpRequest request = make_request("GET", url(path));
    QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    co_return decode_json_body(response.body);
}

Task<Result<std::optional<json>>> ApiClient::get_if_reachable(std::string path) const
{
    HttpRequest request = make_request("GET", url(path));
    QM_CO_TRY_VOID(authorize(request));
    Result<HttpResponse> sent = co_await m_http->send(std::move(request));
    // Asked straight after the send, because decode_json_body reports a Network error too: asked
    // later, a malformed answer would pass for an unreachable server. The empty optional also
    // stays distinct from a JSON null sent by the server, which comes back as a filled one.
    if (!sent.ok() && sent.error().kind() == ErrorKind::Network) co_return std::optional<json>{};
    // Send failures of any other kind leave here as errors.
    QM_CO_TRY(HttpResponse response, std::move(sent));
    QM_CO_TRY_VOID(check_response(response.status, response.body));
    QM_CO_TRY(json value, decode_json_body(response.body));
    co_return std::optional<json>(std::move(value));
}

// Feeds get_record. It differs from get() only in using parse_json_strict; a decoding failure
// reads the same.
Task<Result<json>> ApiClient::get_strict(std::string path) const
{
    HttpRequest request = make_request("GET", url(path));
    QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    auto value = parse_json_strict(response.body);
    if (!value.ok()) co_return AppError::network("error decoding response body");
    co_return value;
}

// Feeds post_record. Without a body no Content-Type is set either. With authorized false it works
// on a client that has no token, and a token the client does hold is not sent.
Task<Result<json>> ApiClient::post_strict(std::string path, std::optional<json> body, bool authorized) const
{
    HttpRequest request = make_request("POST", url(path));
    if (body) {
        request.headers.push_back({"Content-Type", kJson});
        request.body = to_compact_json(*body);
    }
    if (authorized) QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    auto value = parse_json_strict(response.body);
    if (!value.ok()) co_return AppError::network("error decoding response body");
    co_return value;
}

// The common path of post, put, patch and del. An empty optional, as del passes it, leaves out
// both the body and the Content-Type.
Task<Result<json>> ApiClient::send_change(std::string method, std::string path, std::optional<json> body) const
{
    HttpRequest request = make_request(std::move(method), url(path));
    if (body) {
        request.headers.push_back({"Content-Type", kJson});
        request.body = to_compact_json(*body);
    }
    QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    co_return read_text_body(response.body);
}

// Not a coroutine itself: it returns the task of send_change, whose frame owns the moved path and
// body, so nothing refers back to this call's arguments. put, patch and del work the same way.
Task<Result<json>> ApiClient::post(std::string path, json body) const
{
    return send_change("POST", std::move(path), std::move(body));
}

Task<Result<json>> ApiClient::put(std::string path, json body) const
{
    return send_change("PUT", std::move(path), std::move(body));
}

Task<Result<json>> ApiClient::patch(std::string path, json body) const
{
    return send_change("PATCH", std::move(path), std::move(body));
}

Task<Result<json>> ApiClient::del(std::string path) const
{
    return send_change("DELETE", std::move(path), std::nullopt);
}

// The answer's body is not parsed, so text that is not JSON cannot turn a 2xx into a failure.
Task<Result<void>> ApiClient::post_checked(std::string path, json body) const
{
    HttpRequest request = make_request("POST", url(path));
    request.headers.push_back({"Content-Type", kJson});
    request.body = to_compact_json(body);
    QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    (void)response;
    co_return Result<void>{};
}

Task<Result<json>> ApiClient::upload_file(std::string path, fs::path file, std::string content_type) const
{
    // Lambdas are named before they go into a co_await: g++ 12 destroys a lambda
    // temporary there twice.
    auto open_and_measure = [file] {
        OpenedFile out;
        out.fd = Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!out.fd) {
            out.error = os_file_error(errno);
            return out;
        }
        struct stat st {};
        if (::fstat(out.fd.get(), &st) != 0) {
            // errno is read before reset() closes the descriptor and may change it.
            out.error = os_file_error(errno);
            out.fd.reset();
            return out;
        }
        out.size = static_cast<std::uint64_t>(st.st_size);
        return out;
    };
    OpenedFile opened = co_await run_blocking(open_and_measure);
    if (opened.error) co_return std::move(*opened.error);
    auto source = std::make_shared<FileUpload>(std::move(opened.fd), opened.size);  // closes the file when the request is done

    HttpRequest request = make_request("POST", url(path));
    request.headers.push_back({"Content-Type", content_type});
    // request.body takes text as well as a source, so the pointer is converted to its base type
    // explicitly.
    request.body = std::shared_ptr<UploadSource>(source);
    QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    co_return read_text_body(response.body);
}

// No file is opened here, so a missing token is found before anything else can fail.
Task<Result<json>> ApiClient::upload_bytes(std::string path, std::string bytes, std::string content_type) const
{
    HttpRequest request = make_request("POST", url(path));
    request.headers.push_back({"Content-Type", content_type});
    request.body = std::move(bytes);
    QM_CO_TRY_VOID(authorize(request));
    QM_CO_TRY(HttpResponse response, co_await send_checked(std::move(request)));
    co_return read_text_body(response.body);
}

Task<Result<std::optional<std::string>>> ApiClient::download_to_file(std::string path, fs::path destination) const
{
    HttpRequest request = make_request("GET", url(path));
    QM_CO_TRY_VOID(authorize(request));
    // Shared, because the sink is needed again for the flush after it has been handed to the send.
    auto sink = std::make_shared<FileSink>(destination);
    QM_CO_TRY(HttpResponse response, co_await m_http->send(std::move(request), sink));
    // A non-2xx answer ends here, with nothing opened by the sink.
    QM_CO_TRY_VOID(check_response(response.status, response.body));
    auto flush = [sink] { return sink->finish(); };
    // fsync can take long, so it goes through run_blocking; success is reported only once it has
    // returned.
    QM_CO_TRY_VOID(co_await run_blocking(flush));
    // A missing or unprintable header gives none, and the download still counts as a success.
    co_return visible_header(response, "x-quellmoor-sha256");
}

}  // namespace qm
