// A test that passed leaves no files: its folder under the build tree's scratch goes
// as soon as it ends, and so does its folder every user enters, where it asked for one.
// Kept until the whole run had passed, the folders of one run held over a gigabyte that
// nothing read again. A failed test keeps its folders to be looked at. A test starts with
// no drive mounted in its folder: a run killed as a whole leaves one there whose program
// is gone, which no fixture could empty or mount again.
#include "test_folder.h"

#include "fuse_drive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qm::testing {

namespace {

// Whether every user may enter `folder` and each folder above it, by the bits for others.
bool every_user_enters(const fs::path& folder)
{
    for (fs::path p = folder;; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
        if (p == p.root_path()) return true;
    }
}

// The run's folder every user enters, made on the first ask.
class RunFolder {
public:
    std::optional<fs::path> get(std::string& why_not)
    {
        std::lock_guard lock(m_mutex);
        if (!m_tried) make();
        m_tried = true;
        why_not = m_why_not;
        return m_path;
    }
    // Made already, or none: asking here never makes it.
    std::optional<fs::path> made()
    {
        std::lock_guard lock(m_mutex);
        return m_path;
    }

private:
    void make()
    {
        std::vector<fs::path> places;
        if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) places.emplace_back(tmpdir);
        places.emplace_back("/tmp");
        places.emplace_back("/var/tmp");
        for (const fs::path& place : places) {
            std::error_code ec;
            const fs::path real = fs::canonical(place, ec);
            if (ec || !every_user_enters(real)) {
                m_why_not += place.string() + " is not a folder every user may enter; ";
                continue;
            }
            std::string name = (real / "quellmoor-tests-XXXXXX").string();
            if (!::mkdtemp(name.data()) || ::chmod(name.c_str(), 0755) != 0) {
                m_why_not += "could not make a folder in " + real.string() + ": " + std::strerror(errno) + "; ";
                continue;
            }
            m_path = name;
            return;
        }
        m_why_not = "no folder every user of this computer may enter could be made: " + m_why_not;
    }

    std::mutex m_mutex;
    bool m_tried = false;
    std::optional<fs::path> m_path;
    std::string m_why_not;
};

RunFolder& run_folder()
{
    static RunFolder folder;
    return folder;
}

class RemovePassedTestFiles : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override { unmount_leftover_drives(test_folder(info)); }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (info.result()->Failed()) return;
        // What cannot go now, the next run's emptying of the scratch takes.
        std::error_code ignored;
        fs::remove_all(test_folder(info), ignored);
        if (auto shared = run_folder().made()) fs::remove_all(*shared / test_folder_name(info), ignored);
    }
    void OnTestProgramEnd(const ::testing::UnitTest& run) override
    {
        // A failed test's files stay to be looked at.
        std::error_code ignored;
        if (auto shared = run_folder().made(); shared && run.Passed()) fs::remove_all(*shared, ignored);
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RemovePassedTestFiles);
    return true;
}();

}  // namespace

std::optional<fs::path> test_folder_every_user_enters(std::string& why_not)
{
    auto shared = run_folder().get(why_not);
    if (!shared) return std::nullopt;
    return *shared / test_folder_name(*::testing::UnitTest::GetInstance()->current_test_info());
}

}  // namespace qm::testing
