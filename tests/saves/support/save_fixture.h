#pragma once
// What the save tests share: throw-away folders, environment changes that are put back,
// a desktop home with a Documents folder, and small ZIP archives written by libzip.

#include "env_guard.h"
#include "temp_tree.h"

#include <zip.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::saves::test {

using qm::test::read_tree;
using qm::test::slurp;
using qm::test::spit;
using qm::test::TempDir;
using qm::test::Tree;
using qm::test::tree_difference;
using qm::test::wait_for;
using qm::testing::EnvGuard;

// A home whose desktop folders all lie inside `home`, Documents included.
template <class Env>
void use_desktop_home(Env& env, const fs::path& home)
{
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", (home / ".config").c_str());
    env.set("XDG_DATA_HOME", (home / ".local" / "share").c_str());
    spit(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    fs::create_directories(home / "Documents");
}

// A stored-only archive with these names and contents, in this order; a name ending in
// "/" is a folder entry.
inline void write_plain_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    std::vector<std::string> keep;
    keep.reserve(entries.size());
    for (const auto& [name, data] : entries) {
        zip_int64_t i;
        if (!name.empty() && name.back() == '/') {
            i = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            keep.push_back(data);
            zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
            i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(i, 0) << name << ": " << zip_strerror(za);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

}  // namespace qm::saves::test
