// The desktop's opener: xdg-open started without a shell and without the client's own
// descriptors, waited for, and its failures worded for a person. A script on a PATH of
// the test's own plays xdg-open.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a temporary folder whose bin is the whole PATH, so a search of PATH finds only
// the xdg-open that install() writes there. TearDown() puts the old PATH back.
class XdgOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() writes the final name over the X's in place, so it needs a mutable string.
        std::string pattern = (fs::temp_directory_path() / "qm-opener-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "bin");
        // Copied before setenv(), which may invalidate the pointer from getenv(). An empty
        // optional records that PATH was unset, which differs from set but empty.
        if (const char* old = std::getenv("PATH")) saved_path = old;
        ::setenv("PATH", (dir / "bin").c_str(), 1);
    }
    void TearDown() override
    {
        if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
        else ::unsetenv("PATH");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Installs an xdg-open that runs `body` (plain sh, absolute paths only).
    void install(const std::string& body)
    {
        const fs::path script = dir / "bin" / "xdg-open";
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is run; Linux refuses to execute a file that is.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    // None means the opener reported success. The long default patience lets the script's own
    // ending decide the answer, even on a slow machine.
    std::optional<std::string> failure(const std::string& target, std::chrono::milliseconds patience = 10min)
    {
        auto opened = qm::platform::system_opener(patience)->open(target);
        if (opened.ok()) return std::nullopt;
        return opened.error().message();
    }

    fs::path dir;
    std::optional<std::string> saved_path;
};

}  // namespace

TEST_F(XdgOpen, hands_the_target_over_as_one_argument_and_answers_how_it_ended)
{
    struct Case {
        const char* body;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"exit 0", std::nullopt},
        {"exit 1", "xdg-open did not understand the request"},
        {"exit 2", "it is no longer there"},
        {"exit 3", "no program on this computer is set up to open it"},
        {"exit 4", "the program that should open it failed"},
        {"exit 9", "xdg-open ended with status 9"},
        {"kill -TERM $$", "xdg-open was stopped by signal 15"},
    };
    const std::string target = "https://example.com/a b?c=\"d\"; rm -rf ~";
    for (const auto& c : cases) {
        // The argument count and first argument are written before the case's ending, so they are
        // there even when the script kills itself. "1|" and then the whole target shows that
        // nothing split it at its spaces or semicolon.
        install("printf '%s|%s' \"$#\" \"$1\" > '" + (dir / "seen").string() + "'\n" + c.body);
        EXPECT_EQ(failure(target), c.failure) << c.body;
        EXPECT_EQ(read_all(dir / "seen"), "1|" + target) << c.body;
    }
}

// install() is not called, so bin stays empty and the search of PATH finds nothing.
TEST_F(XdgOpen, says_so_when_xdg_open_is_not_installed)
{
    EXPECT_EQ(failure("https://example.com/"), "xdg-open is not installed (it comes with the xdg-utils package)");
}

TEST_F(XdgOpen, keeps_the_clients_own_descriptors_to_itself)
{
    // A descriptor the client holds open without close-on-exec, as a library may leave one.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // dup2() leaves close-on-exec off on the copy, and the fixed number lets the script look for
    // it.
    ASSERT_EQ(::dup2(fd, 57), 57);
    install("if [ -e /proc/self/fd/57 ]; then echo inherited; else echo closed; fi > '" + (dir / "fds").string() +
            "'\n[ -e /proc/self/fd/1 ] && [ -e /proc/self/fd/2 ] && echo streams >> '" + (dir / "fds").string() + "'");
    EXPECT_EQ(failure("https://example.com/"), std::nullopt);
    EXPECT_EQ(read_all(dir / "fds"), "closed\nstreams\n") << "only the standard streams go with it";
    ::close(57);
    ::close(fd);
}

TEST_F(XdgOpen, an_opener_still_running_after_its_patience_has_started_the_handler)
{
    // Some desktops' xdg-open stays until the browser it started is closed.
    const fs::path hold = dir / "hold";
    // Opening a pipe for reading waits for a writer, so the script stays alive until the test
    // opens the other end.
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    install("read line < '" + hold.string() + "'\nexit 4");
    EXPECT_EQ(failure("https://example.com/", 100ms), std::nullopt);
    // Lets the stand-in end.
    int fd = ::open(hold.c_str(), O_WRONLY);
    // Closing without writing ends the script's read; its exit 4 then comes after open() has
    // already answered.
    ASSERT_GE(fd, 0);
    ::close(fd);
}

TEST_F(XdgOpen, a_program_started_is_waited_for_past_the_patience_and_its_failure_told)
{
    const fs::path hold = dir / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    install("read line < '" + hold.string() + "'\nexit 4");
    // start() is expected to wait for the script to end, so the pipe has to be opened from another
    // thread.
    std::thread release([&] {
        int fd = ::open(hold.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    });
    auto started = qm::platform::system_opener(0ms)->start("/tmp/Setup.exe");
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
    // thread ends the whole program.
    release.join();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "the program that should open it failed");
}
