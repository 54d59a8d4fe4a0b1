// The page's half of the command bridge, run in a JavaScript context of its own: the page
// world's API and the bridge world's relay over a stand-in document and script-message
// handler. The shell takes a call's script message in at once and answers the call later
// through the relay, with the text it builds for that answer.
#include "platform/shell/scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <string>

using json = nlohmann::json;
namespace scripts = qm::shell::scripts;

namespace {

// One document: events go to the listeners of their type; the script-message handler notes
// what it is sent and answers each message as `window.scriptAnswer` says (taken in, at once).
constexpr const char* kStandIn = R"JS(
var window = globalThis;
globalThis.crypto = { getRandomValues(a) { for (let i = 0; i < a.length; i++) a[i] = 0x9e3779b9 * (i + 1); return a; } };
globalThis.CustomEvent = class { constructor(type, init) { this.type = type; this.detail = init ? init.detail : undefined; } };
const listeners = new Map();
globalThis.document = {
  addEventListener(type, fn) { if (!listeners.has(type)) listeners.set(type, []); listeners.get(type).push(fn); },
  dispatchEvent(e) { for (const fn of listeners.get(e.type) || []) fn(e); return true; },
};
globalThis.posted = [];
globalThis.scriptAnswer = () => Promise.resolve(null);
window.webkit = { messageHandlers: { ipc: { postMessage(text) { posted.push(text); return scriptAnswer(); } } } };
globalThis.settled = [];
globalThis.call = (cmd, args) => window.__QUELLMOOR__.invoke(cmd, args).then(
  (value) => settled.push({ cmd, value }), (err) => settled.push({ cmd, error: err.message }));
)JS";

// One machine for every document of the program, kept to its end. JSC is built without
// type information, so the sanitizer build's check of virtual calls would take a machine's
// teardown of its own shared pointers for a fault.
JSCVirtualMachine* machine()
{
    static JSCVirtualMachine* const vm = jsc_virtual_machine_new();
    return vm;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        js = jsc_context_new_with_virtual_machine(machine());
        run(kStandIn);
        run(scripts::kBridgeRelay);
        run(scripts::kPageApi);
        answer_fn = jsc_context_evaluate(js, (std::string("(async function (doc, detail) {") + scripts::kAnswerCall + "})").c_str(), -1);
        ASSERT_TRUE(jsc_value_is_function(answer_fn));
    }
    void TearDown() override
    {
        g_clear_object(&answer_fn);
        g_clear_object(&js);
    }
    // Evaluates `code` and answers its value as JSON; promise reactions have run by then.
    json run(const std::string& code)
    {
        JSCValue* v = jsc_context_evaluate(js, code.c_str(), -1);
        if (JSCException* e = jsc_context_get_exception(js)) {
            ADD_FAILURE() << jsc_exception_get_message(e) << " in: " << code.substr(0, 200);
            jsc_context_clear_exception(js);
        }
        char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
        json out = text ? json::parse(text) : json();
        g_free(text);
        g_object_unref(v);
        return out;
    }
    // What the shell does when a command ends: hands the answer to the calling document.
    void answer(const std::string& doc, const std::string& detail)
    {
        JSCValue* r = jsc_value_function_call(answer_fn, G_TYPE_STRING, doc.c_str(), G_TYPE_STRING, detail.c_str(), G_TYPE_NONE);
        g_object_unref(r);
    }
    json posted(int i) { return json::parse(run("posted[" + std::to_string(i) + "]").get<std::string>()); }

    JSCContext* js = nullptr;
    JSCValue* answer_fn = nullptr;
};

}  // namespace

TEST_F(Bridge, a_call_waits_for_the_shells_answer_not_for_its_script_message)
{
    run("call('list_installed', {}); call('get_settings')");
    ASSERT_EQ(run("posted.length"), 2);
    const json first = posted(0);
    ASSERT_TRUE(first["doc"].is_string());
    EXPECT_EQ(first["call"], (json{{"id", 1}, {"cmd", "list_installed"}, {"args", json::object()}}));
    EXPECT_EQ(posted(1)["call"]["id"], 2);
    EXPECT_EQ(posted(1)["doc"], first["doc"]) << "one mark per document";
    EXPECT_EQ(run("settled"), json::array()) << "taking the message in answers no call";

    answer(first["doc"], scripts::answer_text(2, {true, json{{"installDir", "/games"}}}));
    answer(first["doc"], scripts::answer_text(1, {false, json("That game is not installed")}));
    EXPECT_EQ(run("settled"), (json::array({{{"cmd", "get_settings"}, {"value", {{"installDir", "/games"}}}},
                                            {{"cmd", "list_installed"}, {"error", "That game is not installed"}}})));
}

TEST_F(Bridge, an_answer_reaches_only_the_document_that_called_and_only_once)
{
    run("call('client_version')");
    const std::string doc = posted(0)["doc"];
    answer(doc + "-an-earlier-page", scripts::answer_text(1, {true, json("0.1.0")}));
    EXPECT_EQ(run("settled"), json::array()) << "an answer meant for a page since replaced";
    answer(doc, scripts::answer_text(1, {true, json("0.9.0")}));
    answer(doc, scripts::answer_text(1, {true, json("0.9.1")}));
    EXPECT_EQ(run("settled"), (json::array({{{"cmd", "client_version"}, {"value", "0.9.0"}}})));
}

TEST_F(Bridge, a_message_the_shell_refuses_at_once_fails_its_call)
{
    run("scriptAnswer = () => Promise.reject(new Error('malformed command call'))");
    run("call('sign_in', { username: 'demo' })");
    EXPECT_EQ(run("settled"), (json::array({{{"cmd", "sign_in"}, {"error", "malformed command call"}}})));
}

TEST(AnswerText, carries_values_as_json_and_failures_as_their_text)
{
    EXPECT_EQ(json::parse(scripts::answer_text(7, {true, nullptr})), (json{{"id", 7}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(json::parse(scripts::answer_text(8, {true, json("caf\xC3\xA9 \"quoted\"")})),
              (json{{"id", 8}, {"ok", true}, {"value", "caf\xC3\xA9 \"quoted\""}}));
    EXPECT_EQ(json::parse(scripts::answer_text(9, {false, json("Network error: refused")})),
              (json{{"id", 9}, {"ok", false}, {"error", "Network error: refused"}}));
    // Text that is not UTF-8 (a file name from the disk) still makes a readable answer.
    EXPECT_NO_THROW(json::parse(scripts::answer_text(10, {true, json(std::string("bad \xFF byte"))})));
}
