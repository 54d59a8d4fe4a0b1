#pragma once
// The HTTP client's text rules that only the api module uses: header values, the error
// texts that name an address, and the header lines curl hands over.

#include "api/http.h"

#include <string_view>
#include <vector>

namespace qm::api {

// A header value may not break the header block: no control characters but tab.
bool valid_header_value(std::string_view value);
// Network "<what> for url (<the address, redacted>)".
AppError url_error(std::string_view what, std::string_view url);
// A redirect from a secure address to plain http, which redirect_protocols refuses. The
// server did answer, so it is no network error: the client is not offline, and an
// answer kept from before must not stand in for this one.
AppError insecure_redirect_error(std::string_view to);

// Reads the header lines of one transfer, every answer of it: interim (1xx) answers and
// the redirects that curl follows come first, each with a header block of its own.
class AnswerHeaders {
public:
    // Takes one line as curl gives it (line break included); answers true when the line
    // closed the final answer's header block.
    bool take(std::string_view line);
    // Of the answer whose headers are being read, or were read last.
    long status() const { return m_status; }
    const std::vector<HttpHeader>& headers() const { return m_headers; }

private:
    long m_status = 0;
    std::vector<HttpHeader> m_headers;
};

}  // namespace qm::api
