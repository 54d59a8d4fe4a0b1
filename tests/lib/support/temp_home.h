#pragma once
// A throw-away HOME for one test: XDG variables cleared, the old values put back after.

#include "common/executor.h"
#include "common/files.h"
#include "common/result.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qm::testing {

// run_sync for a task answering a Result (a future needs a default-constructible value).
template <class T>
Result<T> run_result(Task<Result<T>> task)
{
    auto wrapped = [](Task<Result<T>> t) -> Task<std::optional<Result<T>>> { co_return co_await std::move(t); };
    return *run_sync(wrapped(std::move(task)));
}

class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = test_folder();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        set_env("HOME", home.c_str());
        set_env("XDG_CONFIG_HOME", nullptr);
        set_env("XDG_DATA_HOME", nullptr);
        data_dir = home / ".config" / "io.quellmoor.desktop";
    }
    void TearDown() override
    {
        for (auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    void set_env(const char* name, const char* value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }

    // Writes a file into the data folder (created first), as a previous run would have left it.
    void put(const char* name, const std::string& bytes)
    {
        std::filesystem::create_directories(data_dir);
        auto written = write_file_atomic(data_dir / name, bytes);
        ASSERT_TRUE(written.ok());
    }
    std::string contents(const char* name) { return read_file(data_dir / name).value(); }

    std::filesystem::path home;
    std::filesystem::path data_dir;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace qm::testing
