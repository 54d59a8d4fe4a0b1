// The coroutine bridge: a task awaits its transfer while the client's worker thread runs it.

#include "api/http.h"

#include "api/http_worker.h"

#include <boost/asio/associated_cancellation_slot.hpp>

namespace qm::api {

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request, std::shared_ptr<BodySink> sink)
{
    auto self = shared_from_this();
    QM_CO_TRY(std::shared_ptr<Transfer> t, prepare_transfer(*m_impl, std::move(request), std::move(sink)));
    t->caller = co_await asio::this_coro::executor;
    Impl* impl = m_impl.get();
    std::weak_ptr<HttpClient> weak_client = self;
    // A named object, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice, which here would drop the transfer too early.
    auto initiation = [impl, t, weak_client](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            std::weak_ptr<Transfer> weak = t;
            slot.assign([weak_client, weak](asio::cancellation_type) {
                auto client = weak_client.lock();
                auto strong = weak.lock();
                if (client && strong) client->m_impl->cancel(strong);
            });
        }
        // The handler is move-only: it waits in a shared slot until the worker resumes it.
        using Handler = decltype(handler);
        auto slot_for_handler = std::make_shared<std::optional<Handler>>(std::move(handler));
        t->resume = [slot_for_handler, caller = t->caller] {
            asio::post(caller, [slot_for_handler]() mutable {
                Handler h(std::move(**slot_for_handler));
                slot_for_handler->reset();
                std::move(h)();
            });
        };
        impl->submit(t);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
    co_return std::move(*t->result);
}

}  // namespace qm::api
