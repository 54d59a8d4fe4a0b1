/*
 * Checks how text is turned into file names and into relative paths that stay below the folder
 * they are joined to. Two tables fix exact answers for sanitize_name, which repairs a single name
 * and has no failure, and for safe_relative_path, which splits a text into pieces and may refuse
 * it. A third test covers is_safe_relative_text, which recognises finished paths. The random run
 * at the end ties the three together by feeding the same text through them in turn.
 */
#include "download/safe_names.h"

#include <gtest/gtest.h>

#include <random>

using namespace qm;
namespace fs = std::filesystem;

TEST(SanitizeName, replaces_forbidden_characters_and_trims_blanks_and_dots)
{
    struct Case {
        std::string in, out;
    };
    // A tab is replaced, not trimmed like a blank, so "\tlead" gives "_lead" while ".hidden"
    // simply loses its dot. A name of which nothing is left becomes "download". Byte 0x7f and
    // UTF-8 sequences pass unchanged.
    const Case cases[] = {
        {" Half: Life? 2. ", "Half_ Life_ 2"},
        {"", "download"},
        {"....", "download"},
        {"   ", "download"},
        {" . . ", "download"},
        {"a\tb", "a_b"},
        {"\tlead", "_lead"},
        {".hidden", "hidden"},
        {"a\"*/:<>?\\|b", "a_________b"},
        {std::string("x\x01\x1f\x7fy"), "x__\x7fy"},
        {std::string("n\0ul", 4), "n_ul"},
        {"Caf\xC3\xA9 \xF0\x9F\x8E\xAE", "Caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
        {"in.side and in side", "in.side and in side"},
        {"_edge_", "_edge_"},
        {"-x-", "-x-"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.in), c.out) << "'" << c.in << "'";
}

TEST(SafeRelativePath, keeps_real_pieces_and_refuses_climbing_out)
{
    struct Case {
        const char* in;
        const char* out;    // generic form; nullptr when refused
        const char* error;  // the refusal's text
    };
    // Pieces are split at both kinds of slash, and empty or "." pieces drop out. Only a piece that
    // is exactly ".." refuses the path; "..." and " .." are cleaned like other names and end up as
    // "download".
    const Case cases[] = {
        {"/a/./\\b", "a/b", nullptr},
        {"dir\\sub/file.txt", "dir/sub/file.txt", nullptr},
        {"C:\\Games\\x", "C_/Games/x", nullptr},
        {"a/.../b", "a/download/b", nullptr},
        {"a/ ../b", "a/download/b", nullptr},
        {" name. /x", "name/x", nullptr},
        {"a/../b", nullptr, "The server sent an unsafe file path: a/../b"},
        {"a/b/..", nullptr, "The server sent an unsafe file path: a/b/.."},
        {"..\\x", nullptr, "The server sent an unsafe file path: ..\\x"},
        {"/./\\\\.", nullptr, "The server sent an empty file path"},
        {"", nullptr, "The server sent an empty file path"},
    };
    for (const auto& c : cases) {
        auto r = safe_relative_path(c.in);
        if (c.out) {
            ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
            EXPECT_EQ(r->generic_string(), c.out) << c.in;
            EXPECT_TRUE(r->is_relative()) << c.in;
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            EXPECT_EQ(r.error().message(), c.error) << c.in;
        }
    }
}

TEST(SafeRelativePath, knows_its_own_output)
{
    EXPECT_TRUE(is_safe_relative_text("a/b.bin"));
    EXPECT_TRUE(is_safe_relative_text("download"));
    EXPECT_FALSE(is_safe_relative_text("a//b"));
    EXPECT_FALSE(is_safe_relative_text("/a"));
    EXPECT_FALSE(is_safe_relative_text("a/"));
    EXPECT_FALSE(is_safe_relative_text("a/ b"));
    EXPECT_FALSE(is_safe_relative_text(".."));
    EXPECT_FALSE(is_safe_relative_text(""));
}

// Random texts over an alphabet heavy in separators, dots, blanks and control bytes.
TEST(SafeNames, results_never_hold_a_separator_or_dot_dot_and_are_never_empty)
{
    const std::vector<std::string> alphabet = {"/", "\\", ".", "..", " ", "\t", "\x01", ":", "a", "B", "\xC3\xA9",
                                               "\xF0\x9F\x8E\xAE", "?", "\x7f", "_", "-"};
    // The fixed seed gives the same texts again on the next run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];

        std::string name = sanitize_name(text);
        ASSERT_FALSE(name.empty()) << text;
        ASSERT_EQ(name.find_first_of("/\\"), std::string::npos) << text;
        ASSERT_NE(name, "..") << text;
        ASSERT_NE(name, ".") << text;
        ASSERT_TRUE(name.front() != ' ' && name.front() != '.' && name.back() != ' ' && name.back() != '.') << text;
        ASSERT_EQ(sanitize_name(name), name) << "idempotent: " << text;

        auto path = safe_relative_path(text);
        if (!path.ok()) continue;
        ASSERT_TRUE(path->is_relative()) << text;
        ASSERT_FALSE(path->empty()) << text;
        for (const auto& part : *path) {
            const std::string p = part.string();
            // Iterating a path with a trailing slash ends in an empty part, so this also catches
            // "a/".
            ASSERT_FALSE(p.empty()) << text;
            ASSERT_NE(p, "..") << text;
            ASSERT_NE(p, ".") << text;
            // On POSIX a backslash is an ordinary character within a path part and would not show
            // up as a split.
            ASSERT_EQ(p.find('\\'), std::string::npos) << text;
        }
        ASSERT_TRUE(is_safe_relative_text(path->generic_string())) << text;
    }
}
