#include "platform/shell/navigation.h"

#include "platform/opener.h"
#include "platform/shell/app_impl.h"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace qm::shell {

namespace {

bool is_web_address(std::string_view uri)
{
    return uri.starts_with("http://") || uri.starts_with("https://");
}

// Hosts the page may frame (the trailer player); they match the policy's frame-src.
bool is_frame_host(std::string_view uri)
{
    for (std::string_view host : {"https://www.youtube-nocookie.com/", "https://www.youtube.com/"})
        if (uri.starts_with(host)) return true;
    return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The last word on the top level: whatever got past the checks below, the
        // window's own document only ever comes from the application origin.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            !std::string_view(uri ? uri : "").starts_with(kOrigin)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri.starts_with(kOrigin) || uri.starts_with("about:") || uri.starts_with("blob:") ||
        uri.starts_with("data:") || (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_frame_host(uri))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Anything else would take the window (or a new one) away from the application:
    // a web address the user asked for opens in the browser instead.
    webkit_policy_decision_ignore(decision);
    if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action))
        off_main_thread([uri] { (void)platform::opener().open(uri); });
    return TRUE;
}

// The page opens no windows of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

}  // namespace

void guard_navigation(WebKitWebView* view)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace qm::shell
