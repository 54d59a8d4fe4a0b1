// What a sign-out makes the web view forget: image addresses carry the session token, and
// the web view keeps them (and what it loaded by them) in its cache.
#include "platform/shell/app_impl.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qm::shell {

void AppImpl::forget_web_view_data(std::function<void()> done)
{
    WebKitWebsiteDataManager* manager = view ? webkit_web_view_get_website_data_manager(view) : nullptr;
    if (!manager) {
        done();
        return;
    }
    // Everything but local storage, where the page keeps its one setting of its own (the
    // update offer the member put aside) and never a token; the page goes on running, and
    // its own files come from the application scheme, not from the cache.
    constexpr auto kinds = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_ALL & ~WEBKIT_WEBSITE_DATA_LOCAL_STORAGE);
    auto* boxed = new std::function<void()>(std::move(done));
    webkit_website_data_manager_clear(
        manager, kinds, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
                std::string line = std::string("quellmoor: could not empty the web view's cache: ") +
                                   (error ? error->message : "unknown error") + "\n";
                std::fputs(line.c_str(), stderr);
                if (error) g_error_free(error);
            }
            (*then)();
        },
        boxed);
}

}  // namespace qm::shell
