// The worker: one thread per client that adds, cancels and finishes transfers on the
// client's curl multi handle.

#include "api/easy_options.h"
#include "api/http_worker.h"
#include "api/roots.h"

#include <algorithm>
#include <cstdlib>

namespace qm::api {

namespace {

constexpr long kMaxCachedConnections = 64;

}  // namespace

HttpClient::Impl::~Impl()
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

void HttpClient::Impl::submit(std::shared_ptr<Transfer> t)
{
    std::lock_guard lk(mutex);
    incoming.push_back(std::move(t));
    if (!worker.joinable()) worker = std::thread([this] { run(); });
    curl_multi_wakeup(multi);
}

void HttpClient::Impl::cancel(const std::shared_ptr<Transfer>& t)
{
    std::lock_guard lk(mutex);
    to_cancel.push_back(t);
    curl_multi_wakeup(multi);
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
        t->result.emplace(url_error("error sending request", t->request.url));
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

}  // namespace qm::api
