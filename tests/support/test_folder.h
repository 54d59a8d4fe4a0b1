#pragma once
// Where a test keeps its files: a folder named after it in the build tree's scratch.
// A test that passed takes it away as it ends (test_folder.cpp), so the two must name it
// alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qm::testing {

inline std::string test_folder_name(const ::testing::TestInfo& info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

inline std::filesystem::path test_folder(const ::testing::TestInfo& info)
{
    return std::filesystem::path(QM_TEST_BINARY_DIR) / "tmp" / test_folder_name(info);
}

// The running test's.
inline std::filesystem::path test_folder()
{
    return test_folder(*::testing::UnitTest::GetInstance()->current_test_info());
}

// For a test that acts as another user: a folder for the running test that every user of
// this computer may enter, wherever the build tree lies. Below a folder that only its
// owner may enter (a checkout in root's home), another user cannot reach the build
// tree's scratch at all. It lies in a folder made for the run under the system's
// temporary folder, and goes as test_folder() does once the test passed; the run's
// folder goes at the end of a run that passed. Not made here, as test_folder() is not.
// None where no such folder can be made; `why_not` then says why.
std::optional<std::filesystem::path> test_folder_every_user_enters(std::string& why_not);

}  // namespace qm::testing
