/*
 * Checks the shared helpers by their visible results: error texts, times, hashes and encodings,
 * text comparison and UTF-8, paths, file writes, and the coroutine tools. Most text tests are
 * tables of input and expected output run through one loop, so a new case is a new row. The file
 * tests each use a folder of their own under QM_TEST_BINARY_DIR and empty it first, so that an
 * earlier run cannot change the result. The coroutine tests either drive a task to its end with
 * run_sync or spawn it on the global executor and wait on a future.
 */
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/error.h"
#include "common/executor.h"
#include "common/files.h"
#include "common/sync.h"
#include "common/system_path.h"
#include "common/text.h"
#include "common/time.h"
#include "common/wake_signal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <fcntl.h>

using namespace qm;

TEST(AppError, display_texts_of_every_variant)
{
    struct Case {
        AppError error;
        const char* text;
    };
    // Some factories frame their argument and some pass it through: network puts a prefix before
    // it, needs_connection makes it the subject of a sentence, server and message show it as it
    // is. The argument of unreachable does not appear in the text at all. A credential error made
    // without an action reads as a failed read. An error_code ends with its number, here 2.
    const Case cases[] = {
        {AppError::not_signed_in(), "Not signed in"},
        {AppError::server("That game does not exist"), "That game does not exist"},
        {AppError::network("error sending request for url (https://x/api/a)"),
         "Network error: error sending request for url (https://x/api/a)"},
        {AppError::unreachable("error sending request"), "Quellmoor cannot reach the server right now."},
        {AppError::needs_connection("That"), "That needs a connection to the server."},
        {AppError::file("disk full"), "File error: disk full"},
        {AppError::file(std::error_code(2, std::system_category())),
         "File error: No such file or directory (os error 2)"},
        {AppError::credential("the keyring is locked."), "Could not read the saved sign-in: the keyring is locked."},
        {AppError::credential("the keyring is locked.", CredentialAction::save),
         "Could not save the sign-in in the system keyring: the keyring is locked."},
        {AppError::credential("the keyring is locked.", CredentialAction::remove),
         "Could not remove the saved sign-in from the system keyring: the keyring is locked."},
        {AppError::message("That game is not installed"), "That game is not installed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // The JSON form is a bare string equal to the message, not an object with fields.
        EXPECT_EQ(c.error.to_json(), nlohmann::json(c.text));
    }
}

TEST(Time, writes_rfc3339_with_the_fraction_only_when_present)
{
    using namespace std::chrono;
    SystemTime base{seconds(1765792497)};  // 2025-12-15T09:54:57Z
    EXPECT_EQ(format_rfc3339(base), "2025-12-15T09:54:57+00:00");
    // The fraction takes three, six or nine digits, whichever is the first to hold the value
    // exactly: 120 ms gives .120, 5 µs gives .000005 and 7 ns gives .000000007.
    EXPECT_EQ(format_rfc3339(base + milliseconds(120)), "2025-12-15T09:54:57.120+00:00");
    EXPECT_EQ(format_rfc3339(base + microseconds(5)), "2025-12-15T09:54:57.000005+00:00");
    EXPECT_EQ(format_rfc3339(base + nanoseconds(7)), "2025-12-15T09:54:57.000000007+00:00");
    // 1999 µs is 1.999 ms, and the expected .001 shows that this form cuts off and does not round
    // up to .002.
    EXPECT_EQ(format_rfc3339_millis_z(base + microseconds(1999)), "2025-12-15T09:54:57.001Z");
    EXPECT_EQ(format_rfc3339(SystemTime{}), "1970-01-01T00:00:00+00:00");
}

TEST(Time, reads_what_it_writes_and_offsets)
{
    using namespace std::chrono;
    SystemTime t{seconds(1765792497) + microseconds(123456)};
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t);
    // An offset is taken off to reach UTC: 10:54:57 at +01:00 is the same moment as 09:54:57Z.
    EXPECT_EQ(parse_rfc3339("2025-12-15T10:54:57.123456+01:00"), t);
    EXPECT_EQ(parse_rfc3339("2025-12-15t09:54:57.123456z"), t);
    // In order: no time, no offset, a day its month lacks, hour 25, a point with no digits after
    // it, text after the offset, and month 13.
    for (const char* bad : {"2025-12-15", "2025-12-15T09:54:57", "2025-02-30T00:00:00Z", "2025-12-15T25:00:00Z",
                            "2025-12-15T09:54:57.Z", "2025-12-15T09:54:57Zjunk", "2024-13-01T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
    // The counterpart to the refused 30 February: 2024 is a leap year, so the day limit has to
    // depend on the year as well as the month.
    EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z").has_value());
}

TEST(Crypto, sha256_hex_and_base64)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 h;
    h.update("a");
    h.update("bc");
    // Feeding "a" and then "bc" must give the digest of "abc": where the input is split has no
    // influence. finish returns the raw digest, which to_hex turns into the text form.
    EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
    EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
    // 63 digits are one too few; the next line has the right length but a letter that is no hex
    // digit.
    EXPECT_FALSE(is_sha256_hex(sha256_hex("x").substr(1)));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));

    // Lengths 0 to 6 reach every remainder of a division by three, and so texts with no, two and
    // one padding characters.
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto round = base64_decode(base64_encode(s));
        ASSERT_TRUE(round.has_value());
        EXPECT_EQ(*round, s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Crypto, base64_decodes_only_canonical_padded_text)
{
    // Each byte string has exactly one accepted text, so the bits a last group leaves over must be
    // zero. In "QR==", Q is 16 (010000) and R is 17 (010001): R's first two bits complete the byte
    // "A" and 0001 is left over, which refuses it, while "QQ==" leaves 0000 and passes. Line
    // breaks and spaces are refused as well, unlike in decoders for wrapped mail text.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/+/", "\xfb\xff\xbf"},
        {"QR==", std::nullopt},  // unused bits set
        {"QUJ=", std::nullopt},
        {"QQ", std::nullopt},    // padding missing
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QQ==", std::nullopt},
        {"QU=D", std::nullopt},
        {"QUJD\n", std::nullopt},
        {"QU\nJD", std::nullopt},
        {"QU JD", std::nullopt},
        {"Zm9v!A==", std::nullopt},
        {"-_-_", std::nullopt},  // the URL alphabet
        {"data:image/png;base64,QQ==", std::nullopt},
    };
    // The comparison is between optionals, so an empty result and a refusal stay apart: "" must
    // decode to an empty string, not to nullopt.
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << text;
}

TEST(Encoding, percent_encoding_keeps_only_unreserved_bytes)
{
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("a b/c?d&e=f"), "a%20b%2Fc%3Fd%26e%3Df");
    // The slashes are escaped, so a value put into a URL stays within one path segment; the dots
    // are unreserved and remain.
    EXPECT_EQ(percent_encode("../auth/x"), "..%2Fauth%2Fx");
    // The encoding works on bytes, not on characters: "é" is two bytes in UTF-8 and becomes two
    // escapes, with upper-case hex digits.
    EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
}

TEST(Text, ascii_case_folds_only_the_letters_a_to_z)
{
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // "@" (0x40) and "`" (0x60) are 0x20 apart, just like "A" and "a", and so are "[" and "{". A
    // fold that flipped that bit without checking the range would call them equal.
    const Case cases[] = {
        {"Location", "LOCATION", true},
        {"", "", true},
        {"exe", "ex", false},
        {"@[`{", "`{@[", false},        // the neighbours of A-Z and a-z are not letters
        {"\xC3\x89", "\xC3\xA9", false},  // "É" and "é": UTF-8 is not folded
        {"\xE2\x84\xAA", "k", false},    // the Kelvin sign is no "k" either
    };
    for (const auto& c : cases) EXPECT_EQ(equals_ascii_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_TRUE(starts_with_ascii_nocase("HTTPS://x", "https://"));
    // The text is shorter than the prefix, so the comparison must end at the text's end and answer
    // no.
    EXPECT_FALSE(starts_with_ascii_nocase("http", "https://"));
    EXPECT_EQ(ascii_lower("A-Z@[\xC3\x89"), "a-z@[\xC3\x89");
}

TEST(Text, unicode_case_folds_every_letter_and_leaves_malformed_bytes_as_they_are)
{
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // "Σ" is CE A3 and "σ" is CF 83, so even the lead bytes differ and a comparison has to decode
    // before it folds. The "Données" literals are split because a hex escape takes in every hex
    // digit after it: unsplit, the "e" would become part of \xA9.
    const Case cases[] = {
        {"users", "Users", true},
        {"Saved Games", "SAVED GAMES", true},
        {"Donn\xC3\xA9" "es", "DONN\xC3\x89" "ES", true},  // "é" and "É"
        {"\xCE\xA3", "\xCF\x83", true},                 // "Σ" and "σ"
        {"users", "user", false},
        {"user", "users", false},
        {"@[`{", "`{@[", false},
        {"a\xFF", "A\xFF", true},   // the same malformed byte
        {"a\xFF", "a\xFE", false},
        {"\xFF", "\xC3\xBF", false},  // a malformed byte is not the letter it would be in Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(equals_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Text, white_space_trimming_stops_at_anything_else_or_a_malformed_sequence)
{
    // White space means the Unicode property, so a space can be several bytes long, and the trim
    // at the back has to recognise whole sequences too. The first row holds U+0085 and U+00A0 in
    // front and U+3000 before the line break; the second consists of the line and paragraph
    // separators alone and becomes empty.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t\xC2\x85\xC2\xA0x y\xE3\x80\x80\r\n", "x y"},
        {"\xE2\x80\xA8\xE2\x80\xA9", ""},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space has no White_Space
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space is malformed, not a space
        {" \xE3\x80", "\xE3\x80"},       // a sequence cut short ends the trim at the back
        {"\x80 x", "\x80 x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
    // 0x110020 lies past the last code point, yet its low 16 bits are 0x0020, a space. A lookup
    // that dropped the upper bits would say yes.
    EXPECT_FALSE(is_white_space(char32_t{0x110020}));
}

TEST(Text, well_formed_utf8_has_no_overlong_forms_surrogates_or_code_points_past_the_last)
{
    // The limits are tested from both sides: F4 8F BF BF is U+10FFFF, and F4 90 80 80 would be
    // U+110000. Which second bytes are allowed therefore depends on the lead byte, and ED A0 80
    // fails for the same reason, as it would be U+D800.
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", true},  // é, €, a game controller
        {"\xF4\x8F\xBF\xBF", true},                          // U+10FFFF, the last
        {"\xC0\xAF", false},                                 // an overlong "/"
        {"\xED\xA0\x80", false},                             // a surrogate
        {"\xF4\x90\x80\x80", false},                         // past U+10FFFF
        {"\xE2\x82", false},                                 // cut short
        {"\x80", false},                                     // a lone continuation byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Text, lossy_utf8_puts_one_replacement_for_each_maximal_invalid_part)
{
    // Bytes that begin a possible sequence share one replacement, and a byte that cannot continue
    // one starts anew. E2 82 is a good start cut short and gives one. ED cannot be followed by A0,
    // so ED, A0 and 80 give one each, three in all.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},          // well-formed stays as it is
        {"caf\xE9", "caf\xEF\xBF\xBD"},                                            // a lead byte at the end
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                                            // cut short: one for both bytes
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // an overlong "/": no lead at all
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
    // Text with nothing in it counts as blank, the same as text of white space alone.
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\xE3\x80\x80\r\n"));
    EXPECT_FALSE(is_blank(" \xE2\x80\x8B "));  // zero-width space is no White_Space
    EXPECT_FALSE(is_blank(" x "));
}

TEST(Files, atomic_write_replaces_the_file_and_leaves_no_temporary)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "files_test";
    fs::remove_all(dir);
    ASSERT_TRUE(create_dirs(dir / "a" / "b").ok());
    fs::path file = dir / "a" / "b" / "x.json";
    ASSERT_TRUE(write_file_atomic(file, "one").ok());
    ASSERT_TRUE(write_file_atomic(file, "two").ok());
    EXPECT_EQ(*read_file(file), "two");
    // A temporary left beside the target would show up here as a second name.
    for (const auto& e : fs::directory_iterator(dir / "a" / "b")) EXPECT_EQ(e.path().filename(), "x.json");
    auto missing = read_file(dir / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "File error: No such file or directory (os error 2)");
    // The write does not make missing parent folders; a caller has to call create_dirs first, as
    // above.
    auto blocked = write_file_atomic(dir / "missing-folder" / "x", "y");
    EXPECT_FALSE(blocked.ok());
}

TEST(Files, a_read_with_a_limit_stops_before_it_hands_on_a_byte_past_it)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "files_limit_test";
    fs::remove_all(dir);
    ASSERT_TRUE(create_dirs(dir).ok());
    // The limit itself is still allowed: 10 bytes pass with limit 10 and 11 do not. With blocks of
    // 64, the 11 bytes fit into a single block, so checking only between blocks would hand on too
    // much. Size 0 with limit 0 is a whole read, not a failure.
    const struct {
        std::size_t size, limit, block;
        bool whole;
    } cases[] = {
        {10, 10, 4, true}, {11, 10, 4, false}, {11, 10, 64, false}, {0, 0, 4, true}, {1, 0, 4, false}, {5, 8, 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit) + ", blocks of " +
                     std::to_string(c.block));
        const fs::path file = dir / "f";
        ASSERT_TRUE(write_file_atomic(file, std::string(c.size, 'x')).ok());
        Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        std::string taken;
        // The callback may already have taken bytes when the refusal comes, so what it gathered
        // counts only if the returned code is empty.
        auto failed = read_blocks(f.get(), c.block, [&taken](std::string_view b) { taken.append(b); }, c.limit);
        EXPECT_EQ(failed, c.whole ? std::error_code() : std::make_error_code(std::errc::file_too_large));
        // How much arrives before a refusal is left open; only the upper bound is fixed.
        EXPECT_LE(taken.size(), c.limit);
        if (c.whole) {
            EXPECT_EQ(taken.size(), c.size);
        }
    }
}

TEST(Paths, a_text_becomes_a_path_unchanged_unless_no_file_name_can_hold_it)
{
    // Nothing is normalised or checked for being UTF-8: backslashes, the bytes FF FE, an empty
    // text and ".." all come through byte for byte.
    for (std::string text : {"/home/ann/Saved Games/Moss", "a\\b", "/x/\xFF\xFE", "", "../x"})
        EXPECT_EQ(path_from_text(text).value().native(), text);
    // The lengths are given because a string built from a plain literal would end at its first
    // NUL. System calls end a path there too, so "/home\0/Games/Two" would reach them as "/home",
    // a different place.
    for (std::string text : {std::string("/home\0/Games/Two", 16), std::string("\0", 1), std::string("x\0", 2)}) {
        auto refused = path_from_text(text);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message().find("NUL"), std::string::npos);
    }
    EXPECT_FALSE(json_as<fs::path>(nlohmann::json(std::string("/a\0b", 4)), "p").ok());
    // One unusable entry refuses the whole list; it is not dropped from it.
    EXPECT_FALSE(json_as<std::vector<fs::path>>(nlohmann::json::array({"/a", std::string("/a\0b", 4)}), "p").ok());
    EXPECT_EQ(json_as<std::vector<fs::path>>(nlohmann::json::array({"/a", "b"}), "p").value(),
              (std::vector<fs::path>{"/a", "b"}));
}

TEST(Files, private_folders_are_the_owners_alone_also_when_they_were_there_already)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "private_dirs_test";
    fs::remove_all(dir);
    // The mask keeps the nine read, write and execute bits, so a set-group-ID bit that a new
    // folder inherits from its parent does not disturb the comparison.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    const fs::perms owner_only = fs::perms::owner_all;

    ASSERT_TRUE(create_private_dirs(dir / "made" / "here").ok());
    EXPECT_EQ(mode(dir / "made" / "here"), owner_only);
    EXPECT_NE(mode(dir / "made"), owner_only) << "a parent it makes keeps the usual rights";

    fs::create_directories(dir / "earlier");
    // The rights are set explicitly because those of a newly created folder depend on the umask.
    // Group and others must start with access, or the tightening below would prove nothing.
    fs::permissions(dir / "earlier", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "earlier" / "kept");
    ASSERT_TRUE(create_private_dirs(dir / "earlier").ok());
    EXPECT_EQ(mode(dir / "earlier"), owner_only);
    EXPECT_TRUE(fs::is_directory(dir / "earlier" / "kept")) << "what it holds stays";

    std::ofstream(dir / "a-file") << "x";
    // A file in the way is an error, both at the path itself and as one of its parents.
    EXPECT_FALSE(create_private_dirs(dir / "a-file").ok());
    EXPECT_FALSE(create_private_dirs(dir / "a-file" / "below").ok());
    fs::remove_all(dir);
}

TEST(Files, atomic_writes_go_through_a_new_file_of_their_own_and_never_through_a_link)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "files_test_temporaries";
    fs::remove_all(dir);
    ASSERT_TRUE(create_dirs(dir).ok());
    fs::path file = dir / "x.json";
    // A link where earlier versions wrote their temporary file, to someone else's file.
    ASSERT_TRUE(write_file_atomic(dir / "theirs", "keep me").ok());
    fs::create_symlink(dir / "theirs", dir / "x.json.tmp");

    std::vector<fs::path> temporaries;
    // The hook sees the temporary path of each write, and its empty success result lets the write
    // go on.
    detail::set_atomic_write_hook([&](const fs::path&, const fs::path& temporary) -> Result<void> {
        temporaries.push_back(temporary);
        return {};
    });
    ASSERT_TRUE(write_file_atomic(file, "one").ok());
    ASSERT_TRUE(write_file_atomic(file, "two", TemporaryName{"x", ".json.part"}).ok());
    // Taken down here because it refers to the local vector; a later write in the same process
    // would otherwise reach it after its end.
    detail::set_atomic_write_hook(nullptr);

    EXPECT_EQ(*read_file(file), "two");
    // Opening "x.json.tmp" for writing would have followed the link and overwritten this file.
    EXPECT_EQ(*read_file(dir / "theirs"), "keep me");
    ASSERT_EQ(temporaries.size(), 2u);
    EXPECT_EQ(temporaries[0].parent_path(), dir);
    // A leftover is recognised only with the naming used for the write: {} for the default, and
    // the same TemporaryName for the second.
    EXPECT_TRUE(is_atomic_write_leftover(file, {}, temporaries[0].filename().string())) << temporaries[0];
    EXPECT_TRUE(is_atomic_write_leftover(file, TemporaryName{"x", ".json.part"}, temporaries[1].filename().string()))
        << temporaries[1];
    // Offset 7 is one more than the length of "x.json" and 2 one more than that of "x", so each
    // substring is the random part alone. Whole names would differ anyway by their stems.
    EXPECT_NE(temporaries[0].filename().string().substr(7, kTemporaryRandomLength),
              temporaries[1].filename().string().substr(2, kTemporaryRandomLength));
    for (const auto& t : temporaries) EXPECT_FALSE(fs::exists(t)) << t;

    // What a kill left behind goes, the link itself and not what it points at included.
    remove_atomic_write_leftovers(file);
    EXPECT_FALSE(fs::is_symlink(dir / "x.json.tmp"));
    EXPECT_EQ(*read_file(dir / "theirs"), "keep me");
}

TEST(Executor, blocking_work_runs_on_the_pool_and_resumes_the_caller)
{
    auto task = []() -> Task<std::pair<bool, int>> {
        auto caller = std::this_thread::get_id();
        // Each callable is a named local: a temporary or moved one inside co_await must not
        // compile, which the compile checks cover.
        auto where = [] { return std::this_thread::get_id(); };
        auto worker = co_await run_blocking(where);
        auto answer = [] { return 41; };
        int v = co_await run_blocking(answer);
        // Compared with the worker and not with the caller, as the point is leaving the pool, not
        // returning to one particular thread.
        bool back_home = std::this_thread::get_id() != worker;
        co_return std::make_pair(worker != caller && back_home, v + 1);
    };
    auto [elsewhere, value] = run_sync(task());
    EXPECT_TRUE(elsewhere);
    EXPECT_EQ(value, 42);
}

TEST(Executor, blocking_work_hands_back_failures_owned_values_and_exceptions)
{
    auto task = []() -> Task<std::string> {
        auto fail = [] { return Result<void>(AppError::message("disk full")); };
        // A failed Result comes back as an ordinary value; only a thrown exception is thrown again
        // at the co_await, as the third call shows.
        Result<void> failed = co_await run_blocking(fail);
        // The capture is the kind of value that a double destruction frees twice.
        auto big = std::make_shared<std::string>(1000, 'x');
        auto grow = [big] { return Result<std::string>(*big + "!"); };
        Result<std::string> text = co_await run_blocking(grow);
        auto throws = []() -> int { throw std::runtime_error("no such device"); };
        std::string thrown;
        try {
            (void)co_await run_blocking(throws);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        // The count of 2 is the local pointer plus the capture in grow, which is still alive here.
        // A copy left behind by run_blocking would make it 3, and one destroyed twice would make
        // it lower.
        co_return (failed.ok() ? std::string("ok") : failed.error().message()) + " " + std::to_string(text->size()) +
            " " + thrown + " " + std::to_string(big.use_count());
    };
    EXPECT_EQ(run_sync(task()), "disk full 1001 no such device 2");
}

TEST(AsyncRwLock, writers_exclude_everyone_and_readers_share)
{
    RwLocked<int> counter(0);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    // Each round reads the value, suspends and then writes back value plus one, so two writers
    // inside together would lose an increment. The coroutines use this lambda's captures, so it
    // must outlive them; the get calls below wait for that.
    auto writer = [&]() -> Task<void> {
        for (int i = 0; i < 200; ++i) {
            auto w = co_await counter.write();
            if (inside.fetch_add(1) != 0) overlap = true;
            int v = *w;
            auto nothing = [] {};
            co_await run_blocking(nothing);  // hold the lock across a suspension
            *w = v + 1;
            // Counted down while the lock is still held, as the guard goes at the end of the
            // round. Doing it later would let the next writer see 1 and report a false overlap.
            inside.fetch_sub(1);
        }
    };
    std::vector<std::future<void>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(asio::co_spawn(Executor::global().get(), writer(), asio::use_future));
    // get also throws again whatever a writer threw.
    for (auto& f : running) f.get();
    EXPECT_FALSE(overlap.load());
    // Four writers with 200 rounds each make 800 if no increment was lost.
    EXPECT_EQ(*counter.read_blocking(), 800);

    // Two readers at once: the second is not blocked by the first.
    auto r1 = counter.read_blocking();
    auto r2 = counter.read_blocking();
    EXPECT_EQ(*r1, *r2);
}

TEST(WakeSignal, a_notification_without_a_waiter_stays_pending_once)
{
    WakeSignal wake;
    wake.notify();
    wake.notify();
    run_sync(wake.wait());  // ends at once: one pending wake-up
    // The wait used up the pending wake-up.
    EXPECT_FALSE(wake.pending());

    // The two notifications collapsed into one: the next wait blocks until notified again.
    auto waiting = asio::co_spawn(Executor::global().get(), wake.wait(), asio::use_future);
    // A wait that wrongly found a second pending wake-up would be ready within this time.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    wake.notify();
    // The minute is only an upper bound for a busy machine; the call returns as soon as the wait
    // ends.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}
