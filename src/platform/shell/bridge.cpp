// The command bridge and the queue of events: the scripts the application page gets, the
// script messages that carry its calls, the answers handed back through the calling
// document's relay, and the events held until the page says it is ready.
#include "platform/shell/app_impl.h"

#include "platform/shell/acl.h"
#include "platform/shell/scripts.h"
#include "platform/shell/timeline.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::shell {

using detail::run_on_main;

namespace {

constexpr std::size_t kMaxHeldEvents = 1000;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    // A new document has to say it is ready again before it gets events.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppImpl*>(data)->page_ready = false;
    if (event == WEBKIT_LOAD_FINISHED) timeline::mark("page-loaded");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    static_cast<AppImpl*>(data)->on_message(value, reply);
    return TRUE;
}

}  // namespace

void AppImpl::install_scripts()
{
    const char* const allow[] = {"app://localhost/*", nullptr};
    auto add = [&](const char* source, const char* world) {
        WebKitUserScript* s =
            world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
                  : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
    };
    add(scripts::kBridgeRelay, scripts::kBridgeWorld);
    add(scripts::kPageApi, nullptr);
    add(scripts::kDragRegions, nullptr);
    if (has(Plugin::Opener)) add(scripts::kLinkOpener, nullptr);
    if (has(Plugin::Dialogs)) add(scripts::kDialogs, nullptr);
#ifdef QUELLMOOR_TESTING
    add(timeline::kDrawnProbe, nullptr);
#endif

    // The handler lives only in the bridge world: the page and its frames cannot post to it.
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", scripts::kBridgeWorld);
}

void AppImpl::watch_loads()
{
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void AppImpl::deliver(const std::string& event, const std::string& payload_json)
{
    if (!page_ready || !view) {
        // A page that never becomes ready must not make the queue grow without end
        // (progress arrives every 400 ms); the oldest events matter least.
        if (held_events.size() >= kMaxHeldEvents) held_events.pop_front();
        held_events.emplace_back(event, payload_json);
        return;
    }
    std::string detail = nlohmann::json{{"event", event}}.dump();
    detail.pop_back();  // splice the payload in as it is, without parsing it again
    detail += ",\"payload\":" + payload_json + "}";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "detail", "s", detail.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "document.dispatchEvent(new CustomEvent('quellmoor:event', { detail })); return null;", -1,
        g_variant_dict_end(&dict), scripts::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void AppImpl::send_answer(const std::string& doc, const std::string& text)
{
    if (!view) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "doc", "s", doc.c_str());
    g_variant_dict_insert(&dict, "detail", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(view, scripts::kAnswerCall, -1, g_variant_dict_end(&dict),
                                                   scripts::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void AppImpl::flush_events()
{
    while (page_ready && !held_events.empty()) {
        auto [event, payload] = std::move(held_events.front());
        held_events.pop_front();
        deliver(event, payload);
    }
}

void AppImpl::on_message(JSCValue* value, WebKitScriptMessageReply* js_reply)
{
    // The script message is answered here and now, while WebKit holds it and the JavaScript
    // context its value lives in; nothing of either is kept. The command's own answer goes
    // later, from whatever thread ends it, to the calling document's relay (send_answer).
    auto refuse = [js_reply](const char* text) { webkit_script_message_reply_return_error_message(js_reply, text); };
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !std::string_view(uri).starts_with(kOrigin))
        return refuse("Commands are answered only for the application page");
    if (!jsc_value_is_string(value)) return refuse("malformed command call");
    char* raw = jsc_value_to_string(value);
    auto message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    // {"doc": the document's mark, "call": {"id", "cmd", "args"}}
    auto* doc = message.is_object() && message.contains("doc") ? message["doc"].get_ptr<const std::string*>() : nullptr;
    auto* request = message.is_object() && message.contains("call") ? &message["call"] : nullptr;
    if (!doc || !request || !request->is_object() || !request->contains("id") || !(*request)["id"].is_number_integer() ||
        !request->contains("cmd") || !(*request)["cmd"].is_string())
        return refuse("malformed command call");
    JSCValue* taken = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(js_reply, taken);
    g_object_unref(taken);

    const std::int64_t id = (*request)["id"].get<std::int64_t>();
    Reply reply([this, doc = *doc, id](Answer answer) {
        std::string text = scripts::answer_text(id, answer);
        run_on_main([this, doc, text = std::move(text)] { send_answer(doc, text); });
    });
    std::string cmd = (*request)["cmd"].get<std::string>();
    nlohmann::json args = request->contains("args") ? std::move((*request)["args"]) : nlohmann::json::object();

    if (cmd == "shell|ready") {
        timeline::mark("page-ready");
        page_ready = true;
        reply.resolve(nullptr);
        flush_events();
        return;
    }
    if ((cmd == "shell|alert" || cmd == "shell|confirm") && has(Plugin::Dialogs)) {
        std::string text = args.is_object() && args.contains("message") && args["message"].is_string()
                               ? args["message"].get<std::string>()
                               : std::string();
        message_dialog(text, cmd == "shell|confirm", reply);
        return;
    }
    if (cmd.starts_with("plugin:")) {
        if (!is_granted(config, cmd)) {
            reply.reject(not_allowed_text(cmd));
            return;
        }
        auto bar = cmd.find('|');
        handle_plugin(cmd, cmd.substr(7, bar - 7), cmd.substr(bar + 1), args, reply);
        return;
    }
#ifdef QUELLMOOR_TESTING
    if (cmd == "shell|startup_drawn") {
        bool frame = args.is_object() && args.contains("what") && args["what"] == "frame";
        timeline::mark("drawn", frame ? "frame" : "card");
        return reply.resolve(nullptr);
    }
    Reply timed([reply, cmd](Answer answer) {
        timeline::mark("first-answer", cmd.c_str());
        reply.send(std::move(answer));
    });
    CommandCall call{cmd, std::move(args), timed};
#else
    CommandCall call{cmd, std::move(args), reply};
#endif
    if (!handler || !handler(call)) reply.reject("Command " + cmd + " not found");
}

}  // namespace qm::shell
