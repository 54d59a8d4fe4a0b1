#pragma once
// What every request of the program asks of curl, whether HttpClient sends it or a speed
// probe measures it: one place, so the two cannot drift apart.

#include "api/http.h"

#include <string>

namespace qm::api {

// Once per process, before the first handle.
void init_curl();

// Sets on the curl easy handle `easy`: the address, the user agent, http and https only
// (a redirect from https to https only, at most 10 of them), HTTP/2 over TLS where the
// server offers it, TLS 1.2 or later verified against `roots_pem` (which the caller keeps
// alive as long as the handle), `proxy`, a 15 s connect time-out, and the stall rule: a
// transfer that carries nothing for detail::stall_seconds() fails. No Authorization.
void set_shared_options(void* easy, const std::string& url, const std::string& roots_pem, const ProxySettings& proxy);

}  // namespace qm::api
