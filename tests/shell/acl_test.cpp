/*
 * Checks the two lists that decide what a page may do: exact command names and address patterns,
 * both sensitive to letter case.
 */
#include "platform/shell/acl.h"

#include <gtest/gtest.h>

using namespace qm::shell;

// Names are compared whole, so a trailing space or a capital letter is enough to refuse one.
TEST(Grant, only_listed_full_names_pass)
{
    AppConfiguration c;
    c.grant = {"plugin:dialog|open", "plugin:window|minimize"};
    EXPECT_TRUE(is_granted(c, "plugin:dialog|open"));
    EXPECT_FALSE(is_granted(c, "plugin:dialog|save"));
    EXPECT_FALSE(is_granted(c, "plugin:dialog|open "));
    EXPECT_FALSE(is_granted(c, "plugin:Dialog|open"));
    EXPECT_EQ(not_allowed_text("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

// The star stands for the rest of the address. "https:/" fails because the pattern needs both
// slashes.
TEST(OpenerScope, web_mail_and_phone_addresses_only)
{
    AppConfiguration c;
    c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/a?b", true}, {"http://x", true},          {"mailto:a@b.c", true},
        {"tel:+123", true},                {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},    {"ftp://x", false},          {"", false},
        {"https:/", false},
    };
    for (const auto& t : cases) EXPECT_EQ(opener_scope_allows(c, t.url), t.allowed) << t.url;
}
