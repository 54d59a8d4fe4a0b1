// ApiClient against the fake archive: what goes on the wire, how answers are read and
// checked, redirects, downloads to files, stalls, proxies and TLS trust.
#include "api/client.h"
#include "api/roots.h"
#include "common/crypto.h"
#include "server_fixture.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A failed create is recorded as a test failure here, so a test that expects creation to fail
// calls ApiClient::create itself, as the one with the nonexistent CA file does.
ApiClient make_client(const std::string& base, std::optional<std::string> token)
{
    auto c = ApiClient::create(base, std::move(token));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

// Reads in binary mode so that line ends and NUL bytes come back as written. A missing file also
// gives an empty string, which is why the test for an empty download checks fs::exists separately.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scripted answer on one path, for every call.
json answer(const std::string& path, json action, const char* method = nullptr)
{
    // The path is given as the client's caller writes it, without the query: a fault on "/games"
    // also answers "/games?page=2&sort=title". The "/api" in front is what the client puts between
    // the server address and the path.
    json fault{{"path", "/api" + path}, {"action", std::move(action)}};
    // Without a method the fault answers whichever verb arrives. The decoding test relies on this
    // to serve GET, POST, PUT, PATCH and DELETE from one fault.
    if (method) fault["method"] = method;
    return fault;
}

}  // namespace

TEST(ServerAddress, is_normalised_but_not_validated)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  https://archive.example///  ", "https://archive.example"},
        {"archive.example:8443", "https://archive.example:8443"},
        {"HTTPS://ARCHIVE.example", "https://HTTPS://ARCHIVE.example"},
        {"http://archive.example/", "http://archive.example"},
        {"", "https://"},
        {"\xC2\xA0https://archive.example/\xE2\x80\x83", "https://archive.example"},
        {"https://archive.example/base/", "https://archive.example/base"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(api::normalize_server_url(in), out) << "'" << in << "'";
}

// The value is replaced up to the next "&", so later parameters remain readable in error messages.
// The parameter name has to match as a whole: "mytoken" ends in "token" but keeps its value. User
// name and password are dropped together with the "@", leaving no mark.
TEST(Redaction, hides_tokens_and_user_information_in_addresses)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://a/api/files/1?token=s3cret&part=2", "https://a/api/files/1?token=[hidden]&part=2"},
        {"https://a/x?part=2&token=s3cret", "https://a/x?part=2&token=[hidden]"},
        {"https://user:pw@a/x", "https://a/x"},
        {"https://a/x?mytoken=keep", "https://a/x?mytoken=keep"},
        {"https://a/x", "https://a/x"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(api::redact_url(in), out) << in;
}

// The lookup function is a parameter, so these cases run on maps and neither read nor change the
// environment of the test process.
TEST(ProxySettings, follow_our_own_environment_rules)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* scheme;
        api::ProxySettings expected;
    };
    // The order of precedence is the scheme's variable in upper case, then in lower case, then
    // ALL_PROXY; an empty value counts as not set and the search goes on. NO_PROXY is handed back
    // as plain text beside the proxy. REQUEST_METHOD marks a CGI process, where HTTP_PROXY may
    // have been made from a request's Proxy header; the expected result drops ALL_PROXY there as
    // well.
    const Case cases[] = {
        {"nothing set", {}, "https", {"", ""}},
        {"upper case is read", {{"HTTPS_PROXY", "http://p:1"}}, "https", {"http://p:1", ""}},
        {"upper case wins over lower", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http", {"http://up:1", ""}},
        {"lower case alone", {{"http_proxy", "http://low:1"}}, "http", {"http://low:1", ""}},
        {"the scheme's own variable", {{"HTTP_PROXY", "http://h:1"}}, "https", {"", ""}},
        {"ALL_PROXY as the fallback", {{"ALL_PROXY", "socks5://s:1"}, {"NO_PROXY", "127.0.0.1,.lan"}}, "https", {"socks5://s:1", "127.0.0.1,.lan"}},
        {"scheme variable before ALL_PROXY", {{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://s:1"}}, "https", {"http://s:1", ""}},
        {"no_proxy in lower case", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https", {"http://p:1", "*"}},
        {"CGI: no proxy at all", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://evil:1"}, {"ALL_PROXY", "http://a:1"}}, "http", {"", ""}},
        {"empty values are unset", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://p:1"}}, "https", {"http://p:1", ""}},
    };
    for (const auto& c : cases) {
        // The lookup must be a plain function pointer, and a lambda converts to one only if it
        // captures nothing. A static variable can be used without capture, so the current case's
        // map is passed through it.
        static const std::map<std::string, std::string>* current;
        current = &c.env;
        auto get = +[](const char* name) -> const char* {
            auto it = current->find(name);
            // The pointer handed out belongs to a string in the cases array, which outlives the
            // call that reads it.
            return it == current->end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(api::proxy_settings_from_env(c.scheme, get), c.expected) << c.what;
    }
}

// The expected number comes from the certificate folder of the machine that runs the test. If the
// installed set changes, or the folder is absent, the test fails although the built-in list is the
// same as before.
TEST(BuiltinRoots, hold_every_certificate_of_the_mozilla_folder)
{
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator("/usr/share/ca-certificates/mozilla"))
        if (e.path().extension() == ".crt") ++files;
    EXPECT_EQ(api::kBuiltinRootCount, files);
    std::string pem = api::kBuiltinRootsPem;
    std::size_t begins = 0;
    // Resuming one character after the last match keeps the same marker from being counted twice.
    // The closing "END CERTIFICATE" lines do not contain the searched text, so one certificate
    // counts once. Comparing with the files as well catches a count constant that no longer fits
    // the text.
    for (auto at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos; at = pem.find("BEGIN CERTIFICATE", at + 1)) ++begins;
    EXPECT_EQ(begins, files);
}

using ApiClientTest = ServerTest;

TEST_F(ApiClientTest, sends_the_path_verbatim_with_our_headers_and_no_cookies)
{
    std::string token = server().issue_token("demo");
    // The answer sets a cookie on purpose: a client that kept cookies would return it with the
    // second request, which is why the headers below are taken from log[1] and not log[0].
    server().add_fault(answer("/games", {{"json", {{"items", json::array()}, {"total", 0}}}, {"headers", {{"Set-Cookie", "sid=abc; Path=/"}}}}));
    // The slash added to the address would show up as "//api" in the logged target if it were not
    // removed when the client is built.
    auto client = make_client(server().url() + "/", token);
    ASSERT_TRUE(await_task(client.get("/games?page=2&sort=title")).ok());
    ASSERT_TRUE(await_task(client.get("/games?page=3")).ok());

    auto log = server().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["target"], "/api/games?page=2&sort=title");
    auto h = log[1]["headers"];
    EXPECT_EQ(h["user-agent"], "Quellmoor-Desktop/0.9.0");
    EXPECT_EQ(h["accept"], "*/*");
    EXPECT_EQ(h["authorization"], "Bearer " + token);
    EXPECT_FALSE(h.contains("accept-encoding"));
    EXPECT_FALSE(h.contains("cookie"));
    // Equal remote ports mean that both requests travelled over one TCP connection.
    EXPECT_EQ(log[0]["remotePort"], log[1]["remotePort"]);  // the client's own connection cache
    EXPECT_EQ(log[0]["httpVersion"], "1.1");
}

// A refusal is worded from the error envelope in the body if that can be read, and from the status
// code if it cannot. Both ways end in ErrorKind::Server.
TEST_F(ApiClientTest, checks_every_answer_by_its_status_and_error_envelope)
{
    struct Case {
        long status;
        json action;  // body of the answer
        std::string expected;
    };
    // The rows mark the edges of a readable envelope. An "error" that is a string, or a "message"
    // given twice, makes it unreadable, so the status decides the text. An empty message is
    // readable and is shown empty. The array [["Positional message"]] is read by position, as if
    // it were the object. The lone byte 0xE9 is not valid UTF-8 and turns into U+FFFD instead of
    // spoiling the message. 304 counts as a refusal although it is not in the 4xx or 5xx range.
    const Case cases[] = {
        {401, {{"json", {{"error", {{"message", "Your token was revoked"}}}}}}, "Your token was revoked"},
        {401, {{"body", "<html><body>Login required</body></html>"}}, "Incorrect username or password"},
        {401, {{"json", {{"error", "denied"}}}}, "Incorrect username or password"},
        {400, {{"json", {{"error", {{"message", ""}}}}}}, ""},
        {409, {{"json", json::array({json::array({"Positional message"})})}}, "Positional message"},
        {422, {{"body", R"({"error":{"message":"a","message":"b"}})"}}, "Server returned 422 Unprocessable Entity"},
        {400, {{"bodyBase64", base64_encode(std::string(R"({"error":{"message":"caf)") + "\xE9" + "\"}}")}}, "caf\xEF\xBF\xBD"},
        {403, {{"body", ""}}, "You do not have access to that"},
        {404, {{"body", ""}}, "Not found"},
        {500, {{"body", ""}}, "Server returned 500 Internal Server Error"},
        {599, {{"body", ""}}, "Server returned 599 <unknown status code>"},
        {304, {{"body", ""}}, "Server returned 304 Not Modified"},
    };
    auto client = make_client(server().url(), server().issue_token("demo"));
    for (const auto& c : cases) {
        // The rows share one path, so the last row's answer has to go before the next is scripted.
        server().clear_faults();
        json action = c.action;
        action["status"] = c.status;
        server().add_fault(answer("/checked", action));
        auto r = await_task(client.get("/checked"));
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(r.error().kind(), ErrorKind::Server) << c.status;
        EXPECT_EQ(r.error().message(), c.expected) << c.status << " " << c.action.dump();
    }
}

// A GET has to bring a JSON value, and an empty body is a failure. A change may be answered with
// nothing, which reads as null, and its body is turned into valid text before parsing. The same
// bytes can therefore succeed for one and fail for the other.
TEST_F(ApiClientTest, reads_are_decoded_strictly_and_changes_as_text)
{
    struct Case {
        const char* what;
        std::string body;
        std::optional<json> read;    // none: a Network decoding failure
        std::optional<json> change;  // none: "Malformed response: ..."
    };
    // Invalid UTF-8 shows the difference best: the read is refused, while the change yields "caf"
    // followed by U+FFFD. The NUL row gives its length, 7, because a plain literal would end after
    // "{}" and pass as valid JSON. The row of 100,000 brackets has to come back as an ordinary
    // error and not exhaust the stack.
    const Case cases[] = {
        {"empty", "", std::nullopt, json(nullptr)},
        {"JSON white space", " \r\n\t ", std::nullopt, json(nullptr)},
        {"Unicode white space", "\xE2\x80\x83\xC2\xA0", std::nullopt, json(nullptr)},
        {"the literal null", "null", json(nullptr), json(nullptr)},
        {"an object", R"( {"b":1,"a":[true]} )", json{{"a", {true}}, {"b", 1}}, json{{"a", {true}}, {"b", 1}}},
        {"a key given twice keeps the last", R"({"a":1,"a":2})", json{{"a", 2}}, json{{"a", 2}}},
        {"invalid UTF-8", std::string("\"caf\xE9\""), std::nullopt, json("caf\xEF\xBF\xBD")},
        {"not JSON", "<html>oops</html>", std::nullopt, std::nullopt},
        {"trailing text", R"({"a":1} x)", std::nullopt, std::nullopt},
        {"a byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, std::nullopt},
        {"a NUL and garbage after the value", std::string("{}\0junk", 7), std::nullopt, std::nullopt},
        {"nested deeper than any record", std::string(100'000, '[') + std::string(100'000, ']'), std::nullopt,
         std::nullopt},
    };
    auto client = make_client(server().url(), server().issue_token("demo"));
    for (const auto& c : cases) {
        server().clear_faults();
        // Base64 carries the body because the script itself is JSON, whose strings cannot hold
        // bytes such as a lone 0xE9.
        server().add_fault(answer("/body", {{"bodyBase64", base64_encode(c.body)}}));
        auto read = await_task(client.get("/body"));
        if (c.read) {
            ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().message();
            EXPECT_EQ(*read, *c.read) << c.what;
        } else {
            ASSERT_FALSE(read.ok()) << c.what;
            // The decoding error of a read has one fixed text without position, unlike the change
            // error below, which says where parsing stopped.
            EXPECT_EQ(read.error().message(), "Network error: error decoding response body") << c.what;
        }
        for (auto method : {"post", "put", "patch", "delete"}) {
            std::string m = method;
            auto change = m == "post"    ? await_task(client.post("/body", json{{"x", 1}}))
                          : m == "put"   ? await_task(client.put("/body", json{{"x", 1}}))
                          : m == "patch" ? await_task(client.patch("/body", json{{"x", 1}}))
                                         : await_task(client.del("/body"));
            if (c.change) {
                ASSERT_TRUE(change.ok()) << c.what << " " << m << ": " << change.error().message();
                EXPECT_EQ(*change, *c.change) << c.what << " " << m;
            } else {
                ASSERT_FALSE(change.ok()) << c.what << " " << m;
                EXPECT_EQ(change.error().kind(), ErrorKind::Message);
                EXPECT_THAT(change.error().message(), ::testing::StartsWith("Malformed response: ")) << c.what;
                EXPECT_THAT(change.error().message(), HasSubstr("line 1")) << c.what;
            }
        }
    }
    // A 204 answer has no body, so it follows the rule for empty change answers and gives null.
    // The fault is limited to DELETE, the one verb used on this path.
    server().add_fault(answer("/gone", {{"status", 204}}, "DELETE"));
    auto gone = await_task(client.del("/gone"));
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(*gone, json(nullptr));
}

TEST_F(ApiClientTest, change_bodies_go_out_compact_with_keys_in_byte_order)
{
    server().add_fault(answer("/posts", {{"json", {{"id", "p-9"}}}}));
    auto client = make_client(server().url(), server().issue_token("demo"));
    // Upper case sorts before lower case in byte order, so "Alpha" precedes "alpha" and "zeta"
    // comes last, whatever order the caller used. The nested object is sorted too, and the space
    // inside [1, 2] disappears.
    ASSERT_TRUE(await_task(client.put("/posts", json::parse(R"({"zeta":1,"Alpha":{"b":2,"a":[1, 2]},"alpha":null})"))).ok());
    auto r = server().last_request("/api/posts");
    EXPECT_EQ(r["method"], "PUT");
    EXPECT_EQ(r["body"], R"({"Alpha":{"a":[1,2],"b":2},"alpha":null,"zeta":1})");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
}

// The order of checks matters to the member: a missing file is reported as a file error even when
// signed out, while a file that exists gets as far as the missing token.
TEST_F(ApiClientTest, without_a_token_nothing_is_sent_but_files_are_checked_first)
{
    auto client = make_client(server().url(), std::nullopt);
    auto dir = test_dir();
    fs::create_directories(dir);
    std::ofstream(dir / "shot.png") << "png";

    EXPECT_EQ(await_task(client.get("/home")).error().message(), "Not signed in");
    EXPECT_EQ(await_task(client.post("/posts", json::object())).error().kind(), ErrorKind::NotSignedIn);
    EXPECT_EQ(await_task(client.download_to_file("/client/download", dir / "x.exe")).error().kind(), ErrorKind::NotSignedIn);
    EXPECT_EQ(await_task(client.upload_file("/media?kind=image", dir / "shot.png", "image/png")).error().kind(), ErrorKind::NotSignedIn);
    auto missing = await_task(client.upload_file("/media?kind=image", dir / "missing.png", "image/png"));
    EXPECT_EQ(missing.error().message(), "File error: No such file or directory (os error 2)");
    // The empty log proves that the five refusals were made inside the client, before anything
    // reached the server. The next line does the same for the disk: the refused download created
    // no file.
    EXPECT_TRUE(server().requests().empty());
    EXPECT_FALSE(fs::exists(dir / "x.exe"));
}

TEST_F(ApiClientTest, uploads_stream_the_file_with_its_length_and_type)
{
    auto dir = test_dir();
    fs::create_directories(dir);
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    std::ofstream(dir / "clip.mp4", std::ios::binary) << bytes;
    server().add_fault(answer("/media", {{"json", {{"id", "m-7"}}}}));
    auto client = make_client(server().url(), server().issue_token("demo"));

    auto up = await_task(client.upload_file("/media?kind=clip", dir / "clip.mp4", "video/mp4"));
    ASSERT_TRUE(up.ok()) << up.error().message();
    EXPECT_EQ((*up)["id"], "m-7");
    auto r = server().last_request("/api/media");
    EXPECT_EQ(r["query"], "kind=clip");
    EXPECT_EQ(r["headers"]["content-type"], "video/mp4");
    // The length equals the number of bytes put into the file. Having it in the header means the
    // server knows the size before the body arrives.
    EXPECT_EQ(r["headers"]["content-length"], "300000");
    EXPECT_EQ(r["bodyBase64"], base64_encode(bytes));

    // The explicit length of 6 keeps the NUL inside the literal and the byte after it; without it
    // the string would end after "PNG".
    auto pasted = await_task(client.upload_bytes("/media?kind=image", std::string("\x89PNG\0\1", 6), "image/png"));
    ASSERT_TRUE(pasted.ok());
    r = server().last_request("/api/media");
    EXPECT_EQ(r["bodyBase64"], base64_encode(std::string("\x89PNG\0\1", 6)));
    EXPECT_EQ(r["headers"]["content-length"], "6");
}

TEST_F(ApiClientTest, follows_at_most_ten_redirects_and_only_to_web_addresses)
{
    std::string token = server().issue_token("demo");
    auto client = make_client(server().url(), token);
    struct Case {
        int hops;
        std::string to;
        bool ok;
    };
    // The limit lies between the first two rows: ten hops arrive, the eleventh is refused. The
    // other two need a single hop and fail for their scheme alone. The row that succeeds ends at
    // the session endpoint, and the answer naming "demo" shows that the token survived redirects
    // within the same host.
    const Case cases[] = {
        {10, "/api/auth/session", true},
        {11, "/api/auth/session", false},
        {1, "ftp://127.0.0.1/file", false},
        {1, "file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        server().clear_faults();
        server().add_fault(answer("/moved", {{"redirect", {{"hops", c.hops}, {"to", c.to}}}}));
        auto r = await_task(client.get("/moved"));
        EXPECT_EQ(r.ok(), c.ok) << c.hops << " " << c.to;
        if (c.ok) EXPECT_EQ((*r)["user"]["username"], "demo");
        else
            EXPECT_EQ(r.error().message(), "Network error: error following redirect for url (" + server().url() + "/api/moved)") << c.to;
    }
}

TEST_F(ApiClientTest, never_sends_the_token_to_another_host_on_a_redirect)
{
    std::string token = server().issue_token("demo");
    // The name localhost with the fake's own port leads back to the same server, so one log holds
    // both requests. To the client it is another host, as long as url() spells the host
    // differently; if url() said localhost, this test would prove nothing.
    std::string elsewhere = "http://localhost:" + std::to_string(server().port()) + "/api/t/landing";
    server().add_fault(answer("/away", {{"redirect", {{"hops", 1}, {"to", elsewhere}}}}));
    server().add_fault(answer("/t/landing", {{"json", {{"landed", true}}}}));
    auto client = make_client(server().url(), token);
    auto r = await_task(client.get("/away"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto first = server().last_request("/api/away");
    auto landing = server().last_request("/api/t/landing");
    EXPECT_EQ(first["headers"]["authorization"], "Bearer " + token);
    EXPECT_THAT(landing["headers"]["host"].get<std::string>(), ::testing::StartsWith("localhost:"));
    // The redirect itself is followed, and only the header is withheld. The check on the host
    // header above makes sure that this is the request sent under the other name.
    EXPECT_FALSE(landing["headers"].contains("authorization"));
}

TEST_F(ApiClientTest, downloads_write_only_after_the_status_passed)
{
    auto client = make_client(server().url(), server().issue_token("demo"));
    auto dir = test_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto dest = dir / "deep" / "er" / "setup.exe";

    server().add_fault(answer("/missing", {{"status", 404}, {"body", ""}}));
    auto missing = await_task(client.download_to_file("/missing", dest));
    EXPECT_EQ(missing.error().message(), "Not found");
    // Neither "deep" nor "er" exists beforehand, so their absence shows that folders are made
    // after the status check too. With success they are created on the way to the file.
    EXPECT_FALSE(fs::exists(dir / "deep"));
    std::ofstream(dir / "old.bin") << "keep me";
    EXPECT_FALSE(await_task(client.download_to_file("/missing", dir / "old.bin")).ok());
    // Opening the target before looking at the status would have emptied this file.
    EXPECT_EQ(slurp(dir / "old.bin"), "keep me");

    struct HeaderCase {
        json headers;
        std::optional<std::string> expected;
    };
    // The header name is matched without regard to case. An empty value is kept as an empty
    // string, distinct from a header that was not sent, and a tab inside the value is passed on
    // unchanged. A value with a byte outside ASCII is treated as if the header were missing, and
    // the download still succeeds.
    const HeaderCase header_cases[] = {
        {{{"x-quellmoor-sha256", "ab12"}}, "ab12"},
        {{{"X-Quellmoor-SHA256", "a\tb c"}}, "a\tb c"},
        {{{"x-quellmoor-sha256", ""}}, ""},
        {json::object(), std::nullopt},
        {{{"x-quellmoor-sha256", "ab\u00e9"}}, std::nullopt},  // sent as the byte 0xE9
    };
    for (const auto& c : header_cases) {
        server().clear_faults();
        server().add_fault(answer("/file", {{"body", "installer bytes"}, {"headers", c.headers}}));
        auto r = await_task(client.download_to_file("/file", dest));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.headers.dump();
        EXPECT_EQ(slurp(dest), "installer bytes");
    }

    server().clear_faults();
    server().add_fault(answer("/empty", {{"body", ""}}));
    ASSERT_TRUE(await_task(client.download_to_file("/empty", dest)).ok());
    EXPECT_TRUE(fs::exists(dest));
    // The target still held the 15 bytes of "installer bytes" from the loop above, so a size of 0
    // shows that an existing file is emptied even if no data follows.
    EXPECT_EQ(fs::file_size(dest), 0u);
}

// A file at the target is no sign of success: after a break in the body it holds what had arrived,
// and the returned error is what tells the two apart.
TEST_F(ApiClientTest, a_cut_download_fails_as_network_and_keeps_the_partial_file)
{
    auto client = make_client(server().url(), server().issue_token("demo"));
    auto dir = test_dir();
    fs::remove_all(dir);
    std::string body(200000, 'z');
    server().add_fault(answer("/big", {{"body", body}, {"cutAfter", 65536}}));
    auto r = await_task(client.download_to_file("/big", dir / "big.bin"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Network error: request or response body error for url (" + server().url() + "/api/big)");
    ASSERT_TRUE(fs::exists(dir / "big.bin"));
    // Of the 200,000 bytes announced, 65,536 were sent before the cut, and they are on disk to the
    // last one.
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 65536u);
}

TEST_F(ApiClientTest, answers_held_in_memory_stop_at_64_mib_while_downloads_stream_on)
{
    // Sent without a length, as an endless answer from a broken or hostile server comes.
    constexpr std::uint64_t limit = std::uint64_t{64} << 20;
    // The body is a run of spaces closed by "1". Leading white space is legal JSON, so a body of
    // any such length parses as the number 1. The byte count includes the closing "1", as the file
    // size checked at the end confirms. The limit is 64 * 1,048,576 = 67,108,864 bytes.
    auto filled = [](std::uint64_t bytes, long status = 200) {
        return json{{"status", status}, {"fill", {{"text", " "}, {"bytes", bytes}, {"end", "1"}}}};
    };
    auto client = make_client(server().url(), server().issue_token("demo"));
    const std::string too_large = "Network error: the server's answer is larger than 64 MiB";

    // A body of exactly the limit is still accepted; the two below are one byte longer and are
    // refused.
    server().add_fault(answer("/exact", filled(limit)));
    auto exact = await_task(client.get("/exact"));
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(*exact, json(1));

    server().add_fault(answer("/over", filled(limit + 1)));
    server().add_fault(answer("/over-error", filled(limit + 1, 500)));
    auto read = await_task(client.get("/over"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), too_large);
    auto change = await_task(client.post("/over", json::object()));
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.error().message(), too_large);
    auto refusal = await_task(client.get("/over-error"));
    ASSERT_FALSE(refusal.ok());
    // The limit also covers the bodies of refusals, and its message takes the place of the one for
    // status 500.
    EXPECT_EQ(refusal.error().message(), too_large);

    auto dir = test_dir();
    fs::remove_all(dir);
    // One MiB above the limit, 68,157,440 bytes in all, arrives complete because a download goes
    // to the file and is not held in memory.
    server().add_fault(answer("/installer", filled(limit + (1 << 20))));
    auto downloaded = await_task(client.download_to_file("/installer", dir / "setup.exe"));
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
    EXPECT_EQ(fs::file_size(dir / "setup.exe"), limit + (1 << 20));
    fs::remove_all(dir);
}

TEST_F(ApiClientTest, a_connection_that_carries_nothing_fails_instead_of_hanging)
{
    // The three times belong together: the client gives up after 2 seconds of silence, the server
    // stays silent for 15, and the test allows 10. Finishing within 10 therefore means the client
    // ended the wait and not the server.
    api::detail::set_stall_seconds(2);
    auto client = make_client(server().url(), server().issue_token("demo"));
    for (bool after_headers : {false, true}) {
        server().clear_faults();
        server().add_fault(answer("/slow", {{"stallMs", 15000}, {"stallAfterHeaders", after_headers}, {"body", "{}"}}));
        auto started = std::chrono::steady_clock::now();
        auto r = await_task(client.get("/slow"));
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ErrorKind::Network);
        // The wording tells how far the exchange had come. Silence before the headers is a failure
        // to send the request; silence after them is a failure of the body.
        EXPECT_THAT(r.error().message(), HasSubstr(after_headers ? "request or response body error" : "error sending request"));
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    api::detail::set_stall_seconds(60);
}

namespace {

// Races a request against a short timer; answers whether the timer won.
Task<bool> abandon_after(ApiClient client, std::string path, std::chrono::milliseconds limit)
{
    using namespace asio::experimental::awaitable_operators;
    // The time runs from the construction of the timer, before the request is started.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto request = client.get(std::move(path));
    auto wait = timer.async_wait(asio::use_awaitable);
    // The operator starts both and cancels the one that is still running when the other succeeds,
    // but resumes only after the loser has finished as well. A request that ignored cancellation
    // would hold up this line. The result is a variant in operand order: index 0 for the request,
    // 1 for the timer.
    auto winner = co_await (std::move(request) || std::move(wait));
    co_return winner.index() == 1;
}

}  // namespace

TEST_F(ApiClientTest, an_abandoned_request_gives_up_its_connection)
{
    server().add_fault(answer("/hang", {{"stallMs", nullptr}}));
    auto client = make_client(server().url(), server().issue_token("demo"));
    auto started = std::chrono::steady_clock::now();
    // The client goes in by value, so this test keeps its own for the request that follows. The
    // bound of 5 seconds leaves ample room above the 300 ms timer and catches a request that does
    // not stop when cancelled.
    EXPECT_TRUE(await_task(abandon_after(client, "/hang", std::chrono::milliseconds(300))));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The same client goes on working.
    auto after = await_task(client.get("/auth/session"));
    ASSERT_TRUE(after.ok()) << after.error().message();
}

TEST_F(ApiClientTest, failures_name_the_address_but_never_a_token)
{
    auto refused = make_client("http://127.0.0.1:1", std::string("bearer-secret"));
    auto r = await_task(refused.get("/files/7?token=chunk-secret&part=1"));
    ASSERT_FALSE(r.ok());
    // The token parameter is replaced while "part=1" stays, the rule that the Redaction test
    // checks on api::redact_url directly.
    EXPECT_EQ(r.error().message(), "Network error: error sending request for url (http://127.0.0.1:1/api/files/7?token=[hidden]&part=1)");
    EXPECT_THAT(r.error().message(), Not(HasSubstr("secret")));

    // Put into a header as it stands, the line break would end the Authorization line and start a
    // header of its own. The request is refused while it is being built, so the server's log stays
    // empty.
    auto broken = make_client(server().url(), std::string("line\r\nX-Injected: 1"));
    auto bad = await_task(broken.get("/home"));
    EXPECT_EQ(bad.error().message(), "Network error: builder error for url (" + server().url() + "/api/home)");
    EXPECT_TRUE(server().requests().empty());

    auto empty = make_client("", std::string("t"));
    EXPECT_EQ(await_task(empty.get("/home")).error().kind(), ErrorKind::Network);
}

TEST_F(ApiClientTest, proxies_come_from_the_environment_when_the_client_is_built)
{
    std::string token = server().issue_token("demo");
    // The variable is set while the client is built and removed before the request. That the
    // request still goes through the proxy shows that the settings were read once, at
    // construction.
    env.set("HTTP_PROXY", server().url().c_str());
    auto via_proxy = make_client("http://archive.invalid", token);
    env.set("HTTP_PROXY", nullptr);
    auto r = await_task(via_proxy.get("/auth/session"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto logged = server().last_request("/api/auth/session");
    EXPECT_TRUE(logged["proxied"].get<bool>());
    // Names under .invalid are reserved and do not resolve, so the answer must have come through
    // the proxy. A plain HTTP proxy gets the full address in the request line, where a direct
    // request sends the path alone.
    EXPECT_EQ(logged["target"], "http://archive.invalid/api/auth/session");
}

// ---------------------------------------------------------------------------------------

class TlsTrustTest : public ::testing::Test {
protected:
    // Proxy variables of the machine running the tests would otherwise steer these requests away
    // from the local servers.
    void SetUp() override { clear_proxy_env(env); }
    EnvGuard env;
};

TEST_F(TlsTrustTest, trusts_only_the_builtin_roots_and_the_test_ca)
{
    auto server = FakeServer::start({.tls = true, .cert_names = {}});
    ASSERT_NE(server, nullptr);
    std::string token = server->issue_token("demo");

    // The operating system's store (as OpenSSL reads it) holds the CA: still refused.
    env.set("SSL_CERT_FILE", server->ca_file().c_str());
    env.set("SSL_CERT_DIR", fs::path(server->ca_file()).parent_path().c_str());
    auto untrusted = make_client(server->url(), token);
    auto refused = await_task(untrusted.get("/auth/session"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Network error: error sending request for url (" + server->url() + "/api/auth/session)");

    // The variable takes effect when a client is built, so a new one is made here; the refused
    // client above was built without it.
    env.set("QUELLMOOR_TEST_CA_FILE", server->ca_file().c_str());
    auto trusted = make_client(server->url(), token);
    auto ok = await_task(trusted.get("/auth/session"));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ((*ok)["user"]["username"], "demo");

    env.set("QUELLMOOR_TEST_CA_FILE", "/nonexistent/ca.pem");
    auto broken = ApiClient::create(server->url(), token);
    ASSERT_FALSE(broken.ok());
    // A CA file that cannot be read fails the creation and not the first request, so the message
    // has no address to name.
    EXPECT_EQ(broken.error().message(), "Network error: builder error");
}

TEST_F(TlsTrustTest, a_secure_address_is_never_redirected_to_plain_http)
{
    auto secure = FakeServer::start({.tls = true, .cert_names = {}});
    auto plain = FakeServer::start();
    ASSERT_NE(secure, nullptr);
    ASSERT_NE(plain, nullptr);
    env.set("QUELLMOOR_TEST_CA_FILE", secure->ca_file().c_str());
    struct Case {
        FakeServer* from;
        FakeServer* to;
        bool followed;
    } cases[] = {
        {secure.get(), plain.get(), false},  // a downgrade
        {secure.get(), secure.get(), true},
        {plain.get(), secure.get(), true},   // an upgrade
        {plain.get(), plain.get(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from->url() + " -> " + c.to->url());
        c.from->clear_faults();
        // In two rows both pointers are the same server, so both are cleared before either fault
        // is added. Clearing the target later would wipe the "/moved" answer just scripted.
        c.to->clear_faults();
        c.to->add_fault(answer("/t/landing", {{"json", {{"landed", true}}}}));
        c.from->add_fault(answer("/moved", {{"redirect", {{"hops", 1}, {"to", c.to->url() + "/api/t/landing"}}}}));
        // The servers serve several rows, and a landing request logged by an earlier row would be
        // taken for one of this row.
        c.to->clear_log();
        auto client = make_client(c.from->url(), std::string("t"));
        auto r = await_task(client.get("/moved"));
        EXPECT_EQ(r.ok(), c.followed);
        EXPECT_EQ(c.to->last_request("/api/t/landing").is_null(), !c.followed) << "the other address was asked";
        if (!c.followed) {
            EXPECT_EQ(r.error().message(), "The server redirected to an insecure address (" + c.to->url() + "/api/t/landing)");
            // A kind other than Network sets this refusal apart from a failed connection, although
            // a redirect stopped by its scheme or by the hop limit is reported as a network error.
            EXPECT_NE(r.error().kind(), ErrorKind::Network);
        }
    }
}

TEST_F(TlsTrustTest, refuses_a_certificate_for_another_host_name)
{
    auto server = FakeServer::start({.tls = true, .cert_names = {"DNS:elsewhere.invalid"}});
    ASSERT_NE(server, nullptr);
    // The CA is trusted here, so the host name in the certificate is the remaining reason for the
    // handshake to fail.
    env.set("QUELLMOOR_TEST_CA_FILE", server->ca_file().c_str());
    auto client = make_client(server->url(), std::string("t"));
    auto r = await_task(client.get("/auth/session"));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("error sending request"));
}
