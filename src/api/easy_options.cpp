/*
 * Prepares curl so that requests share the same limits, protocols, certificates and proxy choice.
 * init_curl has to run before a handle is made; set_shared_options then writes the options onto
 * that handle, with the stall time as it stands at that moment.
 */
#include "api/easy_options.h"

#include "quellmoor/version.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace qm::api {

namespace {

const std::string kUserAgent = std::string("Quellmoor-Desktop/") + kVersion;
constexpr long kConnectTimeoutMs = 15000;
constexpr long kMaxRedirects = 10;

// Atomic, so it can be set and read from different threads without a lock. A change reaches only
// handles set up afterwards.
std::atomic<long> g_stall_seconds{60};

}  // namespace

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

// Threads that call this together wait until the first has finished.
void init_curl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_shared_options(void* easy, const std::string& url, const std::string& roots_pem, const ProxySettings& proxy)
{
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals, which would affect the whole process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // No time-out for a whole request; only a connection that carries nothing either way.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, detail::stall_seconds());
    // The cast matters: curl reads a long from its variable arguments.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl copies the blob's description at once and, told NOCOPY, points at the caller's bytes.
    curl_blob blob{const_cast<char*>(roots_pem.data()), roots_pem.size(), CURL_BLOB_NOCOPY};
    // Clears curl's default certificate file and folder, so that roots_pem is the only source of
    // roots.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    // Set even when empty: curl then uses no proxy and ignores the proxy environment variables.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
}

}  // namespace qm::api
