// A test that passed leaves no files: its folder under the build tree's scratch goes
// as soon as it ends. Kept until the whole run had passed, the folders of one run held
// over a gigabyte that nothing read again. A failed test keeps its folder to be looked at.
#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace {

class RemovePassedTestFiles : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (info.result()->Failed()) return;
        // What cannot go now, the next run's emptying of the scratch takes.
        std::error_code ignored;
        std::filesystem::remove_all(qm::testing::test_folder(info), ignored);
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RemovePassedTestFiles);
    return true;
}();

}  // namespace
