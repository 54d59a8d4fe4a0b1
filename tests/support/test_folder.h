#pragma once
// Where a test keeps its files: a folder named after it in the build tree's scratch.
// A test that passed takes it away as it ends (passed_test_files.cpp), so the two must
// name it alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qm::testing {

inline std::filesystem::path test_folder(const ::testing::TestInfo& info)
{
    return std::filesystem::path(QM_TEST_BINARY_DIR) / "tmp" /
           (std::string(info.test_suite_name()) + "." + info.name());
}

// The running test's.
inline std::filesystem::path test_folder()
{
    return test_folder(*::testing::UnitTest::GetInstance()->current_test_info());
}

}  // namespace qm::testing
