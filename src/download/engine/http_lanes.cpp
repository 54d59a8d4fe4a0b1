/*
 * Keeps idle HTTP clients in a mutex-guarded list: take reuses one or makes one, and a lease's
 * destructor returns it through give_back.
 */
#include "download/engine/http_lanes.h"

namespace qm {

HttpLanes::Lease HttpLanes::take(const std::shared_ptr<HttpLanes>& lanes, const std::shared_ptr<api::HttpClient>& fallback)
{
    if (!lanes) return Lease(nullptr, fallback);
    {
        std::lock_guard lk(lanes->m_mutex);
        if (!lanes->m_free.empty()) {
            auto client = std::move(lanes->m_free.back());
            lanes->m_free.pop_back();
            return Lease(lanes, std::move(client));
        }
    }
    auto made = api::HttpClient::create();
    // Without an owner the lease returns nothing, so the shared fallback never enters the free
    // list.
    if (!made.ok()) return Lease(nullptr, fallback);
    return Lease(lanes, std::move(made).value());
}

void HttpLanes::give_back(std::shared_ptr<api::HttpClient> client)
{
    std::lock_guard lk(m_mutex);
    m_free.push_back(std::move(client));
}

}  // namespace qm
