// Uploads of pictures and clips, pasted pictures and image addresses, as the page calls them.
#include "command_fixture.h"
#include "common/crypto.h"
#include "api/media.h"

#include <fstream>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

// Checks the media rules first as plain functions, for the type of a file and the address of an
// image, and then through the upload_media, upload_media_bytes and image_url commands. The command
// tests compare the answer to the page with the last request the server saw on /api/media, where
// null means that nothing was sent. The order of refusals is part of what they fix: an unsupported
// type or unreadable paste is reported before a missing sign-in, a missing file only after it.
void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a command reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(MediaRules, choose_the_upload_type_by_the_lower_cased_extension)
{
    // Only the last dot of the last path component counts: "clip.tar.webm" is a webm, and
    // "dir.png/file" has no extension. A name that merely starts with its only dot has none
    // either, so ".png" is refused, while "..png" has the stem "." and passes. A trailing slash is
    // ignored. Stray non-ASCII bytes in the extension must not be dropped or folded into a match.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/m/shot.png", "image/png"},   {"/home/m/shot.PNG", "image/png"},     {"C:\\pics\\a.JPEG", "image/jpeg"},
        {"a.jpg", "image/jpeg"},             {"a.Gif", "image/gif"},                {"a.webp", "image/webp"},
        {"clip.MP4", "video/mp4"},           {"clip.webm", "video/webm"},           {"dir.v2/clip.tar.webm", "video/webm"},
        {"..png", "image/png"},              {"/home/m/shot.png/", "image/png"},    {".png", nullptr},
        {"/home/m/.png", nullptr},           {"noext", nullptr},                    {"a.", nullptr},
        {"a.svg", nullptr},                  {"a.bmp", nullptr},                    {"a.mov", nullptr},
        {"dir.png/file", nullptr},           {"a.p\xffng", nullptr},                {"a.\xe2\x84\xaang", nullptr},
        {"", nullptr},                       {"..", nullptr},
    };
    for (auto [path, type] : cases) {
        auto got = api::upload_content_type(path);
        if (type)
            EXPECT_EQ(got, type) << path;
        else
            EXPECT_FALSE(got) << path;
    }
}

TEST(MediaRules, build_image_addresses_for_server_paths_only)
{
    // The token joins with "?" or, where the path already has a query, with "&". It is
    // percent-encoded, because a bare "&" or "=" in it would be read as query syntax and "+" often
    // as a space.
    EXPECT_EQ(api::image_address("https://a.example", "/media/covers/g-1.jpg", "qmt_1"),
              "https://a.example/media/covers/g-1.jpg?token=qmt_1");
    EXPECT_EQ(api::image_address("https://a.example", "/media/x?thumb=1", "qmt_1"),
              "https://a.example/media/x?thumb=1&token=qmt_1");
    EXPECT_EQ(api::image_address("https://a.example", "/x", "a+b/c=d&e f"),
              "https://a.example/x?token=a%2Bb%2Fc%3Dd%26e%20f");
    for (const char* path : {"", "media/x", "//evil.example/x", "@evil.example/x", ".evil.example/x", ":8080/x"})
        EXPECT_FALSE(api::image_address("https://a.example", path, "t")) << path;
}

using MediaCommands = CommandTest;

TEST_F(MediaCommands, refuse_unsupported_files_even_while_signed_out_and_need_a_sign_in_for_the_rest)
{
    for (const char* name : {"a.svg", ".png", "noext", "clip.mov"}) {
        auto a = call("upload_media", {{"filePath", name}, {"kind", "post"}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "That file type cannot be uploaded") << name;
    }
    // The type is supported, so the sign-in is the next check. The file does not exist, yet that
    // is not reported until the member is signed in.
    auto missing = call("upload_media", {{"filePath", "/nowhere/shot.png"}, {"kind", "post"}});
    EXPECT_EQ(missing.value, "Not signed in");

    sign_in_directly();
    auto gone = call("upload_media", {{"filePath", "/nowhere/shot.png"}, {"kind", "post"}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.value, "File error: No such file or directory (os error 2)");
    // The path has a NUL inside, and the length of 16 keeps what follows it. Its extension reads
    // as .png, but a system call taking a C string would stop at "/etc/passwd".
    auto nul = call("upload_media", {{"filePath", std::string("/etc/passwd\0.png", 16)}, {"kind", "post"}});
    EXPECT_FALSE(nul.ok);
    // Covers all the calls above, since no upload has succeeded in this test.
    EXPECT_TRUE(server().last_request("/api/media").is_null()) << "something was sent";
}

TEST_F(MediaCommands, upload_a_file_as_the_server_records_it)
{
    std::string token = sign_in_directly();
    auto file = test_dir("pics") / "Shot.PNG";
    // The length counts the three NULs: 8 bytes of PNG signature, 4 of chunk length and 4 of
    // "IHDR" make 16.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    write_bytes(file, bytes);

    auto a = call("upload_media", {{"filePath", file.string()}, {"kind", "post"}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["contentType"], "image/png");
    EXPECT_EQ(a.value["sizeBytes"], bytes.size());
    auto r = server().last_request("/api/media");
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["query"], "kind=post");
    EXPECT_EQ(r["headers"]["content-type"], "image/png");
    EXPECT_EQ(r["headers"]["content-length"], std::to_string(bytes.size()));
    EXPECT_EQ(r["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(r["bodyBase64"], base64_encode(bytes));

    // A kind that is not a plain word is encoded, so it cannot add query values.
    auto clip = test_dir("pics") / "c.webm";
    write_bytes(clip, "webm!");
    auto b = call("upload_media", {{"filePath", clip.string()}, {"kind", "a b&kind=x"}});
    ASSERT_TRUE(b.ok) << b.value;
    r = server().last_request("/api/media");
    EXPECT_EQ(r["query"], "kind=a%20b%26kind%3Dx");
    EXPECT_EQ(r["headers"]["content-type"], "video/webm");
    // The server's record shows the kind decoded again, in one piece, so nothing was lost on the
    // way.
    EXPECT_EQ(b.value["kind"], "a b&kind=x");
}

TEST_F(MediaCommands, check_a_paste_locally_before_the_sign_in)
{
    const std::string png_b64 = base64_encode("\x89PNG pasted");
    struct Case {
        std::string data;
        std::string type;
        const char* error;
    };
    // The size limit is tried from both sides. 11,184,812 characters are too many; 11,184,811 pass
    // that check but are no multiple of four, so they fail as base64. "QR==" fails because the
    // unused low bits of R are not zero; the proper form of that byte is "QQ==". Types are
    // compared exactly, letter case and parameters included, unlike file extensions.
    const Case cases[] = {
        {std::string(11'184'812, 'A'), "image/png",
         "That image is too large to paste \u2014 save it and attach it instead"},
        {std::string(11'184'811, 'A'), "image/png", "That paste could not be read"},
        // Correctly padded and as long as a paste may be: decoded, then stopped only by the sign-in.
        {std::string(11'184'806, 'A') + "==", "image/png", "Not signed in"},
        {"", "image/png", "There was nothing to paste"},
        {"QR==", "image/png", "That paste could not be read"},
        {"data:image/png;base64," + png_b64, "image/png", "That paste could not be read"},
        {png_b64.substr(0, 4) + "\n" + png_b64.substr(4), "image/png", "That paste could not be read"},
        {png_b64, "image/PNG", "Quellmoor cannot paste a image/PNG"},
        {png_b64, "image/png; charset=utf-8", "Quellmoor cannot paste a image/png; charset=utf-8"},
        {png_b64, "image/svg+xml", "Quellmoor cannot paste a image/svg+xml"},
        {png_b64, "video/mp4", "Quellmoor cannot paste a video/mp4"},
        {png_b64, "image/jpg", "Not signed in"},
    };
    for (const auto& c : cases) {
        auto a = call("upload_media_bytes", {{"data", c.data}, {"contentType", c.type}, {"kind", "message"}});
        EXPECT_FALSE(a.ok);
        // The data is shortened in the message because some cases hold more than eleven million
        // characters.
        EXPECT_EQ(a.value, c.error) << c.data.substr(0, 30) << " " << c.type;
    }
    EXPECT_TRUE(server().last_request("/api/media").is_null());
}

TEST_F(MediaCommands, send_a_paste_with_the_table_type)
{
    sign_in_directly();
    std::string bytes = "\xff\xd8\xff\xe0 a jpeg";
    auto a = call("upload_media_bytes", {{"data", base64_encode(bytes)}, {"contentType", "image/jpg"}, {"kind", "avatar"}});
    ASSERT_TRUE(a.ok) << a.value;
    auto r = server().last_request("/api/media");
    EXPECT_EQ(r["query"], "kind=avatar");
    // The page's "image/jpg" is accepted as another name, but the request carries the registered
    // type "image/jpeg".
    EXPECT_EQ(r["headers"]["content-type"], "image/jpeg");
    EXPECT_EQ(r["bodyBase64"], base64_encode(bytes));
    EXPECT_EQ(a.value["sha256"], sha256_hex(bytes));

    server().add_fault({{"path", "/api/media"}, {"action", {{"status", 200}, {"body", ""}}}});
    auto empty = call("upload_media_bytes", {{"data", base64_encode(bytes)}, {"contentType", "image/png"}, {"kind", "x"}});
    ASSERT_TRUE(empty.ok) << empty.value;
    // A successful answer without a body becomes null for the page, not a parse error.
    EXPECT_EQ(empty.value, json(nullptr));
}

TEST_F(MediaCommands, hand_out_image_addresses_with_the_stored_token)
{
    EXPECT_EQ(call("image_url", {{"path", "/media/a.png"}}).value, "Not signed in");
    // This token contains "+" and "/", so the addresses below show whether the stored value is
    // encoded.
    sign_in_directly("demo", "tok+en/1");
    const std::string base = server().url();
    EXPECT_EQ(call("image_url", {{"path", "/media/a.png"}}).value, base + "/media/a.png?token=tok%2Ben%2F1");
    EXPECT_EQ(call("image_url", {{"path", "/media/a.png?size=2"}}).value, base + "/media/a.png?size=2&token=tok%2Ben%2F1");
    auto refused = call("image_url", {{"path", "@evil.example/a.png"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "That is not an address on the server");
}
