#pragma once
// Throw-away folders and a readable picture of a folder tree for the install tests.

#include "common/executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace qm::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "qm-install-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& p) const { return m_path / p; }

private:
    fs::path m_path;
};

inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Relative path -> content; folders as "<dir>", symbolic links as "<link>".
using Tree = std::map<std::string, std::string>;

inline Tree read_tree(const fs::path& root)
{
    Tree t;
    if (!fs::exists(root)) return t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink())
            t[rel] = "<link>";
        else if (it->is_directory())
            t[rel] = "<dir>";
        else
            t[rel] = slurp(it->path());
    }
    return t;
}

inline std::size_t count_files(const Tree& t)
{
    std::size_t n = 0;
    for (const auto& [k, v] : t)
        if (v != "<dir>") ++n;
    return n;
}

// "" when equal, else the first difference, without printing megabytes of content.
inline std::string tree_difference(const Tree& got, const Tree& want)
{
    for (const auto& [k, v] : want) {
        auto it = got.find(k);
        if (it == got.end()) return "missing " + k;
        if (it->second != v)
            return "content of " + k + " differs (" + std::to_string(it->second.size()) + " bytes, expected " +
                   std::to_string(v.size()) + ")";
    }
    for (const auto& [k, v] : got)
        if (!want.count(k)) return "unexpected " + k;
    return "";
}

template <class T>
Task<void> store_result(Task<T> task, std::optional<T>* out)
{
    out->emplace(co_await std::move(task));
}

// Runs a task to its end from a test's thread; unlike run_sync, T needs no default value.
template <class T>
T wait_for(Task<T> task)
{
    std::optional<T> out;
    run_sync(store_result(std::move(task), &out));
    return std::move(*out);
}

template <class T>
Task<void> deliver_result(Task<T> task, std::shared_ptr<std::promise<T>> out)
{
    out->set_value(co_await std::move(task));
}

// Starts a task on the executor and hands back its future result, for tests that keep
// several tasks in flight at once.
template <class T>
std::future<T> start_task(Task<T> task)
{
    auto out = std::make_shared<std::promise<T>>();
    auto result = out->get_future();
    asio::co_spawn(Executor::global().get(), deliver_result(std::move(task), std::move(out)), asio::detached);
    return result;
}

inline fs::path fixture(const std::string& name)
{
    return fs::path(QM_TEST_BINARY_DIR) / "fixtures" / name;
}

}  // namespace qm::test
