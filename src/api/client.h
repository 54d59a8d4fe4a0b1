#pragma once
// ApiClient: the one way the back end talks to the server's HTTP API. Every request goes
// to base + "/api" + path, carries the user agent and (except sign-in) the bearer token,
// and every answer passes check_response.

#include "api/http.h"
#include "common/executor.h"
#include "common/files.h"
#include "common/json.h"
#include "common/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// The server address built into this program. Test builds answer QUELLMOOR_TEST_SERVER_URL
// instead when it is set.
std::string builtin_server_url();

// Blanks (Unicode white space) around removed, every trailing "/" removed, "https://" put
// in front unless the text begins with "http://" or "https://" (case counts).
std::string normalize_server_url(std::string_view address);

// The server's error answer, {"error": {"code": ..., "message": ...}}: in place of the inner
// object also [message] or [code, message], in place of the outer one a one-element
// array. Invalid UTF-8 is replaced first; other members are skipped, and a code or message
// that is not text reads as none. None when the body is anything else or a member is given
// twice. The one reader of the envelope, for the API and the package file alike.
struct ErrorEnvelope {
    std::optional<std::string> code;
    std::optional<std::string> message;
    bool operator==(const ErrorEnvelope&) const = default;
};
std::optional<ErrorEnvelope> read_error_envelope(std::string_view body);

// Who gave an error answer that has no message of its own: the API, or the package file
// endpoint that chunk requests reach with a download token instead of the member's.
enum class AnsweredBy { Api, PackageFile };
// The one table of sentences for such an answer's status:
//   status  API                                     package file
//   401     "Incorrect username or password"        "Not signed in"
//   403     "You do not have access to that"        the same
//   404     "Not found"                             the same
//   410     as any other status                     "No longer available on the server"
//   other   "Server returned 500 Internal Server    "Server returned 500"
//           Error" (or "<unknown status code>")
std::string status_sentence(long status, AnsweredBy answered_by);

// Passes a 2xx status; otherwise a Server error, carrying the status, with the server's
// own message or the API's sentence for the status.
Result<void> check_response(long status, std::string_view body);
// "Internal Server Error" for 500, or none for a status without a registered phrase.
std::optional<std::string_view> reason_phrase(long status);

// How answers are read (see ApiClient): strict JSON, or text where blank means null.
// Decoding failures are Network "error decoding response body".
Result<json> decode_json_body(std::string_view body);
// Invalid UTF-8 replaced; empty or white-space-only text is null; other non-JSON text is
// Message "Malformed response: ...".
Result<json> read_text_body(std::string_view body);

}  // namespace qm::api

namespace qm {

class ApiClient {
public:
    // ApiClient::new. Fails with Network when the HTTP client cannot be built.
    static Result<ApiClient> create(std::string_view server_address, std::optional<std::string> token);

    const std::string& base() const { return m_base; }
    const std::optional<std::string>& token() const { return m_token; }
    const std::shared_ptr<api::HttpClient>& http() const { return m_http; }
    // base + "/api" + path, the path appended verbatim.
    std::string url(std::string_view path) const;

    // Adds the bearer token, or fails with NotSignedIn when the client holds none.
    Result<void> authorize(api::HttpRequest& request) const;

    // GET, authorized; the body decoded as JSON.
    Task<Result<json>> get(std::string path) const;
    // The same, but none where no answer came: the server could not be reached. Every
    // answer that came is judged as get() judges it.
    Task<Result<std::optional<json>>> get_if_reachable(std::string path) const;
    // GET, authorized; the body decoded into a record by `reader`.
    template <class R>
    Task<Result<R>> get_record(std::string path, Result<R> (*reader)(const json&)) const
    {
        QM_CO_TRY(json value, co_await get_strict(std::move(path)));
        co_return decode_record(value, reader);
    }
    // POST with an optional JSON body, with or without authorization; decoded into a record.
    template <class R>
    Task<Result<R>> post_record(std::string path, std::optional<json> body, bool authorized,
                                Result<R> (*reader)(const json&)) const
    {
        QM_CO_TRY(json value, co_await post_strict(std::move(path), std::move(body), authorized));
        co_return decode_record(value, reader);
    }

    // Changes: the answer read as text (blank is null).
    Task<Result<json>> post(std::string path, json body) const;
    Task<Result<json>> put(std::string path, json body) const;
    Task<Result<json>> patch(std::string path, json body) const;
    Task<Result<json>> del(std::string path) const;
    // POST with a JSON body; only the status is tested.
    Task<Result<void>> post_checked(std::string path, json body) const;
    // POST streaming the file (opened and measured first: File errors come before NotSignedIn).
    Task<Result<json>> upload_file(std::string path, fs::path file, std::string content_type) const;
    Task<Result<json>> upload_bytes(std::string path, std::string bytes, std::string content_type) const;
    // GET into `destination`, created only after the status passed; answers the
    // "x-quellmoor-sha256" header when it is visible ASCII or tabs. A failure leaves
    // whatever was written.
    Task<Result<std::optional<std::string>>> download_to_file(std::string path, fs::path destination) const;

private:
    ApiClient(std::string base, std::optional<std::string> token, std::shared_ptr<api::HttpClient> http)
        : m_base(std::move(base)), m_token(std::move(token)), m_http(std::move(http))
    {
    }

    template <class R>
    static Result<R> decode_record(const json& value, Result<R> (*reader)(const json&))
    {
        auto record = reader(value);
        if (!record.ok()) return AppError::network("error decoding response body");
        return record;
    }

    Task<Result<json>> get_strict(std::string path) const;
    Task<Result<json>> post_strict(std::string path, std::optional<json> body, bool authorized) const;
    Task<Result<json>> send_change(std::string method, std::string path, std::optional<json> body) const;
    Task<Result<api::HttpResponse>> send_checked(api::HttpRequest request) const;

    std::string m_base;
    std::optional<std::string> m_token;
    std::shared_ptr<api::HttpClient> m_http;
};

namespace api {
using qm::ApiClient;
}  // namespace api

}  // namespace qm
