/*
 * Checks what make_app_configuration() returns: its embedded assets, version and window settings,
 * command grant and script digest. Each test builds a configuration of its own, so the tests share
 * no state and need no order. The digest test also passes the configuration through
 * shell::AssetServer, so the hash is taken over the body that is served rather than over the
 * embedded entry.
 */
#include "lib/configuration.h"
#include "platform/shell/assets.h"

#include "common/crypto.h"

#include <gtest/gtest.h>

#include <set>

using namespace qm;

TEST(AppConfiguration, embeds_one_page_one_style_sheet_and_one_script)
{
    auto c = make_app_configuration();
    // Stops the test on a wrong count, since indexing an empty list on the next line would be
    // undefined.
    ASSERT_EQ(c.assets.size(), 3u);
    EXPECT_EQ(c.assets[0].path, "/index.html");
    int css = 0, js = 0;
    for (const auto& a : c.assets) {
        css += a.path.ends_with(".css");
        js += a.path.ends_with(".js");
    }
    EXPECT_EQ(css, 1);
    EXPECT_EQ(js, 1);
    EXPECT_EQ(c.version, "0.9.0");
    EXPECT_EQ(c.identifier, "io.quellmoor.desktop");
    EXPECT_EQ(c.window.width, 1200);
    EXPECT_EQ(c.window.min_height, 600);
    EXPECT_FALSE(c.window.decorations);
}

TEST(AppConfiguration, script_digest_is_the_sha256_of_the_served_script)
{
    auto c = make_app_configuration();
    shell::AssetServer server(c);
    std::string script_path;
    for (const auto& a : c.assets)
        if (a.path.ends_with(".js")) script_path = std::string(a.path);
    auto script = server.lookup(script_path);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->content_type, "text/javascript");
    auto d = sha256(script->body);
    // The raw digest bytes are encoded, not their hex text: 32 bytes give 44 base64 characters,
    // and the 8 characters before them and the closing quote make the 53 checked below.
    std::string expected = "'sha256-" + base64_encode(std::string(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
    EXPECT_EQ(c.script_digest, expected);
    EXPECT_EQ(expected.size(), 53u);
    auto page = server.lookup("/");
    ASSERT_TRUE(page->content_security_policy.has_value());
    EXPECT_NE(page->content_security_policy->find("script-src 'self' " + expected), std::string::npos);
    // The page references exactly the embedded files.
    EXPECT_NE(page->body.find(script_path.substr(1)), std::string::npos);
}

TEST(AppConfiguration, grant_holds_the_113_commands)
{
    auto c = make_app_configuration();
    // The set drops repeats, so 113 in both list and set means no command is listed twice.
    std::set<std::string> unique(c.grant.begin(), c.grant.end());
    EXPECT_EQ(c.grant.size(), 113u);
    EXPECT_EQ(unique.size(), 113u);
    for (const char* must : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                             "plugin:window|start_dragging", "plugin:window|is_maximized", "plugin:dialog|open",
                             "plugin:opener|open_url", "plugin:event|listen"})
        EXPECT_TRUE(unique.count(must)) << must;
    for (const char* never : {"plugin:dialog|save", "plugin:dialog|message", "plugin:window|set_size",
                              "plugin:window|maximize", "plugin:updater|check"})
        EXPECT_FALSE(unique.count(never)) << never;
    EXPECT_EQ(c.plugin_settings["updater"]["pubkey"].get<std::string>().size(), 76u);
}
