#pragma once
// A measured GET for speed probes: when the answer's headers came, how many body bytes
// arrived in how long, and, when it failed, whether it timed out or never connected.
// HttpClient keeps the bodies it reads and tells failures apart only by their text; a
// probe needs neither the bytes nor the text, but the kind of failure.

#include "api/http.h"
#include "common/executor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::api {

// The causes of a failed transfer that the probe's wording tells apart.
struct TransferFailure {
    bool timed_out = false;       // the request's own limit, a time-out in the HTTP stack or the system's
    bool connect_failed = false;  // no connection: name resolution, refused, secure-connection set-up
    std::string description;      // the HTTP stack's own text, for diagnosis only
};

struct MeasuredRequest {
    std::string url;  // http or https only, redirects likewise
    std::vector<HttpHeader> headers;
    std::optional<std::chrono::milliseconds> time_limit;  // connection, headers and body together
    // Reading stops once this many body bytes have arrived; the answer then counts as whole.
    std::uint64_t body_limit = UINT64_MAX;
};

struct MeasuredAnswer {
    std::optional<long> status;               // the final answer's, once its headers arrived
    std::optional<double> headers_seconds;    // from sending to the final answer's headers
    std::uint64_t body_bytes = 0;             // counted, never kept
    double total_seconds = 0;                 // from sending to the end of the body or the failure
    std::optional<TransferFailure> failure;   // none: the whole body (or body_limit bytes) arrived
};

// Sends the GET with the program's HTTP configuration (user agent, trust anchors,
// proxies from the environment, connect time-out, at most 10 redirects) and no
// Authorization. An answer outside 2xx ends the transfer at its headers: its body is
// not read and no failure is recorded.
Task<MeasuredAnswer> measured_get(MeasuredRequest request);

}  // namespace qm::api
