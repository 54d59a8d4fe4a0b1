#pragma once
// The HTTP clients that chunk requests go out on. An HTTP client receives all of its
// transfers on one thread of its own, and a chunk's bytes are hashed and written where
// they are received, so each of the k chunk fetches of an entry takes a client of its
// own: k chunks are then received, checked and written at once. A client made here has
// the same configuration as the entry's; its connections are kept for the next chunk.

#include "api/http.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qm {

class HttpLanes {
public:
    class Lease {
    public:
        Lease(std::shared_ptr<HttpLanes> owner, std::shared_ptr<api::HttpClient> client)
            : m_owner(std::move(owner)), m_client(std::move(client))
        {
        }
        Lease(Lease&& o) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease()
        {
            if (m_owner && m_client) m_owner->give_back(std::move(m_client));
        }
        const std::shared_ptr<api::HttpClient>& client() const { return m_client; }

    private:
        std::shared_ptr<HttpLanes> m_owner;
        std::shared_ptr<api::HttpClient> m_client;
    };

    // A free client, or a new one; `fallback` when none can be made.
    static Lease take(const std::shared_ptr<HttpLanes>& lanes, const std::shared_ptr<api::HttpClient>& fallback);

private:
    void give_back(std::shared_ptr<api::HttpClient> client);
    std::mutex m_mutex;
    std::vector<std::shared_ptr<api::HttpClient>> m_free;
};

}  // namespace qm
