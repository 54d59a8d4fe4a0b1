// run_client_installer: the installer the server publishes lands in the temporary folder
// under its own new name, is checked against the announced SHA-256 and only then opened.
#include "command_fixture.h"
#include "common/crypto.h"
#include "noting_opener.h"
#include "platform/opener.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

// Runs the run_client_installer command against a test server and checks the command's answer, the
// files left in the temporary folder and what was handed to the opener. The fixture points TMPDIR
// at an emptied folder and puts a noting opener in place of the desktop's. One-shot faults on the
// download path make the server answer with a chosen body, digest header, status or cut. The last
// test brings the desktop's opener back and gives it a script as its xdg-open.
std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lists one level in no fixed order, and a symbolic link counts as an entry itself. Callers
// therefore use only the number of entries, or the first one after asserting that there is just
// one.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// A file that cannot be opened reads as an empty string, not as an error, so a comparison with
// non-empty content also proves that the file is there.
std::string read_all(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InstallerCommand : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        tmp = test_dir("tmp");
        // The tests count files exactly, so leftovers of an earlier run must go first.
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        env.set("TMPDIR", tmp.c_str());
        opener = std::make_shared<NotingOpener>();
        platform::set_opener(opener);
    }
    void TearDown() override
    {
        // Clears whichever opener is set by now, the noting one or one that a test body put in its
        // place.
        platform::set_opener(nullptr);
        CommandTest::TearDown();
    }
    // The installer the server answers with, for one call.
    void serve(const std::string& body, std::optional<std::string> digest_header, long status = 200)
    {
        // The body travels as base64 because it may hold NULs and bytes that are not valid JSON
        // text. Without a digest the headers key is left out altogether, which is a different case
        // from an empty header.
        json action = {{"status", status}, {"bodyBase64", base64_encode(body)}};
        if (digest_header) action["headers"] = {{"x-quellmoor-sha256", *digest_header}};
        server().add_fault({{"path", "/api/client/download"}, {"times", 1}, {"action", action}});
    }

    std::filesystem::path tmp;
    std::shared_ptr<NotingOpener> opener;
};

}  // namespace

TEST_F(InstallerCommand, downloads_checks_and_opens_the_published_installer)
{
    sign_in_directly();
    auto a = call("run_client_installer");
    ASSERT_TRUE(a.ok) << a.value;

    std::filesystem::path path = a.value.get<std::string>();
    EXPECT_EQ(path.parent_path(), tmp);
    // The digits are the time in Unix seconds, which the test with the planted links relies on.
    // That number has ten digits, and the pattern accepts longer ones.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(Quellmoor-Setup-[0-9]{10,}\.exe)")))
        << path;
    ASSERT_TRUE(std::filesystem::exists(path));
    auto published = server().control("POST", "/__control/client-installer", json::object());
    EXPECT_EQ(sha256_hex(read_all(path)), published["sha256"]);
    EXPECT_THAT(opener->opened(), ::testing::ElementsAre(path.string()));
    EXPECT_EQ(opener->on_executor(), std::vector<bool>{false}) << "it waits for xdg-open's answer";
    EXPECT_EQ(server().last_request("/api/client/download")["headers"]["authorization"],
              "Bearer " + state->session->read_blocking()->value().token);
}

TEST_F(InstallerCommand, starts_only_a_file_whose_announced_digest_matches)
{
    sign_in_directly();
    // The length is given because the text holds a NUL, which would otherwise end the string after
    // three bytes: M, Z, 0x90 and NUL, then 13 characters, make 17.
    const std::string body("MZ\x90\0 an installer", 17);
    struct Case {
        const char* what;
        std::optional<std::string> header;
        bool starts;
    };
    // Letter case of the digest does not matter, but its full length does. SHA-256 in hex has 64
    // digits, so the 63-digit prefix must fail even though each digit in it agrees.
    const Case cases[] = {
        {"lower-case digest", sha256_hex(body), true},
        {"upper-case digest", upper(sha256_hex(body)), true},
        {"no digest", std::nullopt, false},
        {"another file's digest", sha256_hex("something else"), false},
        {"a digest cut short", sha256_hex(body).substr(0, 63), false},
    };
    for (const auto& c : cases) {
        // Emptied for each case: the refusal check expects no file at all, and two calls within
        // the same second would want the same file name, which the command refuses to reuse.
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        serve(body, c.header);
        // The noting opener keeps its list across the cases, so each case compares with the count
        // before its own call.
        std::size_t opened_before = opener->opened().size();
        auto a = call("run_client_installer");
        EXPECT_EQ(a.ok, c.starts) << c.what << ": " << a.value;
        if (c.starts) {
            EXPECT_EQ(read_all(a.value.get<std::string>()), body) << c.what;
            EXPECT_EQ(opener->opened().size(), opened_before + 1) << c.what;
        } else {
            EXPECT_EQ(a.value, "The downloaded installer could not be verified, so it was not started.") << c.what;
            EXPECT_TRUE(files_in(tmp).empty()) << c.what << ": the unchecked file stayed";
            EXPECT_EQ(opener->opened().size(), opened_before) << c.what;
        }
    }
}

TEST_F(InstallerCommand, reports_an_empty_a_missing_and_a_cut_installer)
{
    EXPECT_EQ(call("run_client_installer").value, "Not signed in");
    EXPECT_TRUE(files_in(tmp).empty());
    sign_in_directly();

    // The digest is the right one for an empty body, so the refusal comes from the emptiness and
    // not from a mismatch.
    serve("", sha256_hex(""));
    EXPECT_EQ(call("run_client_installer").value, "The server has no client installer published.");
    EXPECT_TRUE(files_in(tmp).empty());

    server().add_fault({{"path", "/api/client/download"}, {"times", 1}, {"action", {{"status", 404}}}});
    EXPECT_EQ(call("run_client_installer").value, "Not found");
    EXPECT_TRUE(files_in(tmp).empty());

    std::string body(200'000, 'x');
    // The announced digest fits the whole 200,000-byte body while the answer is cut at 50,000. The
    // call must therefore report the broken transfer, not a failed verification.
    server().add_fault({{"path", "/api/client/download"},
                        {"times", 1},
                        {"action",
                         {{"bodyBase64", base64_encode(body)},
                          {"cutAfter", 50'000},
                          {"headers", {{"x-quellmoor-sha256", sha256_hex(body)}}}}}});
    auto cut = call("run_client_installer");
    EXPECT_FALSE(cut.ok);
    EXPECT_THAT(cut.value.get<std::string>(), ::testing::StartsWith("Network error: "));
    auto left = files_in(tmp);
    ASSERT_EQ(left.size(), 1u) << "the partial file is left where it is";
    // Only an upper bound, since how much of the cut answer reached the disk is not fixed.
    EXPECT_LT(std::filesystem::file_size(left[0]), body.size());
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(InstallerCommand, keeps_the_checked_file_when_the_opener_fails)
{
    sign_in_directly();
    opener->fail_with("no handler for this file");
    auto a = call("run_client_installer");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Could not start the installer: no handler for this file");
    auto left = files_in(tmp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(left[0]), 0u);
}

TEST_F(InstallerCommand, never_writes_through_a_file_or_link_already_under_its_name)
{
    sign_in_directly();
    auto victim = test_dir("victim.txt");
    { std::ofstream(victim) << "keep me"; }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The file name carries the second of the call, which the test cannot know in advance. It
    // takes the names of the current second and the four after it: with now at 1000, those for
    // 1000 to 1004. A call made later than that would find a free name.
    for (auto s = now; s < now + 5; ++s)
        std::filesystem::create_symlink(victim, tmp / ("Quellmoor-Setup-" + std::to_string(s) + ".exe"));

    auto a = call("run_client_installer");
    EXPECT_FALSE(a.ok);
    // Error 17 is EEXIST: creating the file fails on a name that is taken, even by a link, instead
    // of following the link to victim.
    EXPECT_EQ(a.value, "File error: File exists (os error 17)");
    EXPECT_EQ(read_all(victim), "keep me");
    EXPECT_EQ(files_in(tmp).size(), 5u) << "a link was removed or a file added";
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(InstallerCommand, reports_a_failure_of_the_desktops_opener_however_late_it_comes)
{
    // The desktop's own opener, told to answer at once: an xdg-open that fails only after
    // the test lets it go, long after that.
    const std::filesystem::path bin = test_dir("bin");
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    const std::filesystem::path hold = bin / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    {
        std::ofstream script(bin / "xdg-open");
        // The read ends without a line once the writer closes the pipe, and the script then goes
        // on to exit 4, the failure that the opener has to report.
        script << "#!/bin/sh\nread line < '" << hold.string() << "'\nexit 4\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The folder goes in front so that this xdg-open is found before an installed one.
    env.set("PATH", (bin.string() + ":" + (path ? path : "")).c_str());
    platform::set_opener(platform::system_opener(std::chrono::milliseconds(0)));

    sign_in_directly();
    // Opening the pipe waits for xdg-open to read it; closing it lets xdg-open end.
    std::thread release([&] {
        int fd = ::open(hold.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    });
    auto a = call("run_client_installer");
    // A reader of its own lets the releasing thread go even if xdg-open never came.
    int reader = ::open(hold.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader must stay open until the join. A non-blocking open for reading succeeds without a
    // writer, but if it were closed earlier, a releasing thread that had not yet reached its own
    // open would block there for good.
    release.join();
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Could not start the installer: the program that should open it failed");
    auto left = files_in(tmp);
    ASSERT_EQ(left.size(), 1u) << "the checked file stays for the member";
}
