/*
 * Packs a small page, a style sheet and a script with Brotli, then checks how the asset server
 * finds them by request path and unpacks them. A path without an asset of its own gets the page,
 * and HTML answers also carry the security policy built from the configuration. The decompressor
 * is tested directly at the end, on whole and damaged input.
 */
#include "platform/shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace qm::shell;

namespace {

// The encoder takes the buffer's capacity in size and leaves the packed length there, so the
// string has to be cut to it; otherwise the padding zeros would follow the stream.
std::string brotli(const std::string& in)
{
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const uint8_t*>(in.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// The packed strings are members declared before the constructor body uses them, and they live as
// long as the configuration that lists them.
struct Fixture {
    std::string page = brotli("<!doctype html><div id=root></div>");
    std::string css = brotli("body{}");
    std::string js = brotli("console.log(1)");
    AppConfiguration config;
    Fixture()
    {
        config.assets = {{"/index.html", page}, {"/assets/index-a1.css", css}, {"/assets/index-b2.js", js}};
        config.script_digest = "'sha256-abc'";
        config.content_security_policy = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"img-src", "'self' data:"}};
    }
};

}  // namespace

// A missing script still answers with the page and its HTML type, not with an error. The content
// type follows the asset served, not the ending of the request.
TEST(AssetServer, every_path_falls_back_to_the_page)
{
    Fixture f;
    AssetServer server(f.config);
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    };
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/library", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},  // path + ".html"
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/assets/index-a1.css", "/assets/index-a1.css", "text/css"},
        {"/assets/index-b2.js", "/assets/index-b2.js", "text/javascript"},
        {"/ASSETS/index-b2.js", "/index.html", "text/html"},  // keys compare byte for byte
    };
    for (const auto& c : cases) {
        auto a = server.lookup(c.request);
        ASSERT_TRUE(a.has_value()) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
        EXPECT_EQ(a->content_type, c.type) << c.request;
        EXPECT_EQ(a->content_security_policy.has_value(), std::string(c.type) == "text/html") << c.request;
    }
    EXPECT_EQ(server.lookup("/assets/index-b2.js")->body, "console.log(1)");
}

TEST(AssetServer, the_policy_carries_the_script_digest_on_html_only)
{
    Fixture f;
    AssetServer server(f.config);
    // The digest is added to script-src alone; the other directives keep their text and order,
    // joined by "; ".
    EXPECT_EQ(*server.lookup("/")->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-abc'; img-src 'self' data:");
    EXPECT_FALSE(server.lookup("/assets/index-a1.css")->content_security_policy.has_value());
}

TEST(AssetServer, without_a_page_nothing_is_served)
{
    Fixture f;
    // Removes the page, which relies on Fixture listing it first. Exact paths still work
    // afterwards, but the fallback has nothing to give.
    f.config.assets.erase(f.config.assets.begin());
    AssetServer server(f.config);
    EXPECT_FALSE(server.lookup("/library").has_value());
    EXPECT_TRUE(server.lookup("/assets/index-a1.css").has_value());
}

TEST(Brotli, refuses_a_damaged_stream)
{
    std::string packed = brotli(std::string(5000, 'x') + "tail");
    EXPECT_EQ(*brotli_decompress(packed), std::string(5000, 'x') + "tail");
    // Half a stream must yield no value at all, not the part that could be unpacked.
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)).has_value());
    EXPECT_FALSE(brotli_decompress("not brotli at all").has_value());
}
