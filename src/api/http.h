#pragma once
// The HTTP client under ApiClient: libcurl with the program's fixed configuration.
//
// Each HttpClient owns one curl multi handle (so one connection cache, shared by every
// request of that client, with HTTP/2 multiplexing among them) and one thread of its own
// that drives it. Requests are awaited from tasks; no executor thread ever waits on the
// network.

#include "common/executor.h"
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::api {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A request body streamed from an open file; the client reads it as it sends.
class UploadSource {
public:
    virtual ~UploadSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `size` bytes at `offset`; answers the count, 0 at the end, or -1 on failure.
    virtual long read_at(std::uint64_t offset, char* into, std::size_t size) = 0;
};

// The slowest a transfer may go: below `bytes_per_second`, averaged over `over`, it fails.
struct MinimumRate {
    std::uint64_t bytes_per_second = 0;
    std::chrono::seconds over{0};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent as "Authorization: Bearer ..."; kept apart so that no error text or log can show it.
    std::optional<std::string> bearer;
    std::variant<std::monostate, std::string, std::shared_ptr<UploadSource>> body;
    // None: only a transfer that carries nothing at all for the stall time fails.
    std::optional<MinimumRate> minimum_rate;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, in arrival order
    std::string body;                 // empty when a BodySink took it
    std::string url;                  // the request's address

    // The first header of that name (compared without regard to case), or none.
    const std::string* header(std::string_view name) const;
};

// Takes the body of an answer piece by piece, on the client's own thread.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once the final answer's status and headers are known, before the first piece
    // (also for an empty body). Answer false to leave the body in HttpResponse::body.
    virtual Result<bool> begin(long status, const std::vector<HttpHeader>& headers) = 0;
    virtual Result<void> write(const char* data, std::size_t size) = 0;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    // Fails ("builder error") when curl or the trust anchors cannot be set up.
    static Result<std::shared_ptr<HttpClient>> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and answers the final response of any status, or a Network error
    // (or the sink's own error). A body kept in HttpResponse::body may hold at most 64 MiB;
    // a longer one fails with Network "the server's answer is larger than 64 MiB". A sink
    // that takes the body has no bound. Cancelling the awaiting operation abandons the transfer.
    Task<Result<HttpResponse>> send(HttpRequest request, std::shared_ptr<BodySink> sink = nullptr);

    struct Impl;

private:
    HttpClient();
    std::unique_ptr<Impl> m_impl;
};

// The proxy configuration read from the environment: both values are always handed to
// curl, so curl's own environment handling never applies.
struct ProxySettings {
    std::string proxy;     // empty: no proxy
    std::string no_proxy;  // curl's list form; empty: none excluded
    bool operator==(const ProxySettings&) const = default;
};
// `scheme` is "http" or "https" (the server address's). `getenv` is injectable for tests.
ProxySettings proxy_settings_from_env(std::string_view scheme, const char* (*getenv)(const char*));

// The address as error texts show it: user information dropped, `token` query values hidden.
std::string redact_url(std::string_view url);

// The schemes a request to `url` may be redirected to, in curl's list form: from an https
// address only https (an answer over plain HTTP could be anyone's), from http also https.
const char* redirect_protocols(std::string_view url);

namespace detail {
// How long a transfer may receive and send nothing before it fails (60 s); tests shorten it.
void set_stall_seconds(long seconds);
long stall_seconds();
}  // namespace detail

}  // namespace qm::api
