// Save snapshots: which files a rule selects, their order, the digest and the time.
#include "saves/snapshot.h"

#include "common/crypto.h"
#include "save_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace qm;
using namespace qm::saves;
using namespace qm::saves::test;

namespace {

// The ASSERT returns only from this helper, so after a failure the calling test runs on with the
// old time. With AT_SYMLINK_NOFOLLOW a link would get the time itself, not its target.
void set_time(const fs::path& p, std::int64_t seconds, long nanos)
{
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The digest written out by hand: path, NUL, contents, in the order given.
std::string digest_of(const std::vector<std::pair<std::string, std::string>>& files)
{
    Sha256 sha;
    for (const auto& [path, data] : files) {
        sha.update(path);
        // The length is passed because "\0" read as a C string would be empty. The NUL marks where
        // the path ends: without it path "a" with "bc" and path "ab" with "c" would give the same
        // digest.
        sha.update("\0", 1);
        sha.update(data);
    }
    return to_hex(sha.finish());
}

// The empty token table leaves {install} as the only token that is replaced. Both a failure and a
// folder without save data return nullopt, but a failure also fails the test through the EXPECT.
std::optional<SaveSnapshot> snapshot(const fs::path& install, SaveRule rule)
{
    auto s = snapshot_save_folder(rule, expand_path_template(rule.path_template, install.string(), SaveTokens{}));
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : std::nullopt;
}

// Takes a copy and sorts it, so tests don't lean on the order in which select_save_files returns
// its entries.
std::vector<std::string> paths_of(std::vector<SaveFileEntry> files)
{
    sort_save_files(files);
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.match_path);
    return out;
}

}  // namespace

TEST(SaveSnapshot, digests_the_selected_files_in_byte_order_of_their_paths)
{
    TempDir root;
    const fs::path saves = root / "saves";
    // Listed in byte order because digest_of hashes in the order given. "S" (0x53) comes before
    // "a" (0x61), and "a-b.sav" before "a/b.sav" since "-" is 0x2D and "/" is 0x2F. Comparing
    // folder by folder would swap those two.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Save.dat", "upper"}, {"a-b.sav", "dash"}, {"a/b.sav", "slash"}, {"game", "g"},
        {"game.bak", ""},  // an empty file still counts with its path
        {"profil/\xC3\xA9\x63ran.ini", "\xC3\xA9t\xC3\xA9"}, {"save.dat", "lower"},
    };
    for (const auto& [path, data] : files) spit(saves / path, data);
    spit(saves / "cache" / "x.tmp", "left out");
    fs::create_directories(saves / "empty");
    // Times are set once all writing is done, as a write would move them again.
    for (const auto& [path, data] : files) set_time(saves / path, 1700000000, 0);
    set_time(saves / "a/b.sav", 1714566896, 789999999);  // 2024-05-01T12:34:56.789999999Z, the newest
    set_time(saves / "cache/x.tmp", 1800000000, 0);      // newer, but excluded

    auto s = snapshot(root.path(), {"{install}/saves", std::nullopt, "cache/*"});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->root, root.path().string() + "/saves");
    EXPECT_EQ(s->file_count, 7u);
    // Bytes are added up, not characters: the .ini file holds three letters in five bytes. The sum
    // is 25, without the excluded file.
    EXPECT_EQ(s->size_bytes, 5u + 4 + 5 + 1 + 0 + 5 + 5);
    EXPECT_EQ(s->sha256, digest_of(files));
    // The nanoseconds are cut, not rounded: .789999999 gives .789, where rounding would give .790.
    EXPECT_EQ(s->captured_at, "2024-05-01T12:34:56.789Z");

    json j = snapshot_json(*s);
    EXPECT_EQ(j["fileCount"], 7);
    EXPECT_EQ(j["sha256"], s->sha256);
    EXPECT_EQ(j["capturedAt"], "2024-05-01T12:34:56.789Z");

    // The same folder again: the same snapshot. Only a time changed: only capturedAt.
    EXPECT_EQ(snapshot(root.path(), {"{install}/saves", std::nullopt, "cache/*"}), s);
    set_time(saves / "game", 1800000000, 0);
    auto touched = snapshot(root.path(), {"{install}/saves", std::nullopt, "cache/*"});
    ASSERT_TRUE(touched.has_value());
    EXPECT_EQ(touched->sha256, s->sha256);
    EXPECT_EQ(touched->captured_at, "2027-01-15T08:00:00.000Z");
    // A rename with the same contents changes the digest.
    fs::rename(saves / "game", saves / "game2");
    // Count, size and contents are as before, so only the path hashed with the file can change the
    // digest.
    auto renamed = snapshot(root.path(), {"{install}/saves", std::nullopt, "cache/*"});
    ASSERT_TRUE(renamed.has_value());
    EXPECT_NE(renamed->sha256, s->sha256);
}

TEST(SaveSnapshot, no_save_data_is_no_snapshot)
{
    TempDir root;
    fs::create_directories(root / "empty" / "sub");
    spit(root / "only-tmp" / "a.tmp", "x");
    // A missing folder is no error. The helper also expects ok(), so each of these cases must
    // succeed with an empty result.
    EXPECT_EQ(snapshot(root.path(), {"{install}/missing"}), std::nullopt);
    EXPECT_EQ(snapshot(root.path(), {"{install}/empty"}), std::nullopt);
    EXPECT_EQ(snapshot(root.path(), {"{install}/only-tmp", std::nullopt, "*.tmp"}), std::nullopt);
    EXPECT_EQ(snapshot(root.path(), {"{install}/only-tmp", "*.sav", std::nullopt}), std::nullopt);
}

TEST(SaveSnapshot, a_template_naming_a_file_gives_a_snapshot_of_that_file)
{
    TempDir root;
    spit(root / "slot.sav", "data");
    // One day before the epoch. The snapshot reports the epoch itself, so captured_at does not go
    // below 1970.
    set_time(root / "slot.sav", -86400, 0);  // written before 1970
    auto s = snapshot(root.path(), {"{install}/slot.sav"});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->file_count, 1u);
    // For a single file the path relative to the root is empty, so the digest starts straight with
    // the NUL. For the same reason an include of "*.sav" can't select it.
    EXPECT_EQ(s->sha256, digest_of({{"", "data"}}));
    EXPECT_EQ(s->captured_at, "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(snapshot(root.path(), {"{install}/slot.sav", "*.sav"}), std::nullopt);  // "" does not match *.sav
}

TEST(SaveSnapshot, links_inside_the_folder_are_neither_counted_nor_followed)
{
    TempDir root;
    spit(root / "real" / "a.sav", "a");
    spit(root / "elsewhere" / "b.sav", "b");
    fs::create_directory_symlink(root / "elsewhere", root / "real" / "linked-folder");
    fs::create_symlink(root / "elsewhere" / "b.sav", root / "real" / "linked.sav");
    fs::create_directory_symlink(root / "real", root / "junction");

    auto files = select_save_files(root / "real", std::nullopt, std::nullopt);
    EXPECT_EQ(paths_of(files), std::vector<std::string>{"a.sav"});
    // A save folder that is itself a link is walked through.
    auto through = snapshot(root.path(), {"{install}/junction"});
    ASSERT_TRUE(through.has_value());
    // Only a.sav is in the digest, so following the root link does not extend to the links found
    // below it.
    EXPECT_EQ(through->sha256, digest_of({{"a.sav", "a"}}));
    // The root keeps the path of the link, not that of its target.
    EXPECT_EQ(through->root, (root / "junction").string());
    // A root that is a link to a file gives nothing.
    EXPECT_TRUE(select_save_files(root / "real" / "linked.sav", std::nullopt, std::nullopt).empty());
}

TEST(SaveSnapshot, globs_select_by_the_relative_path_with_slashes)
{
    TempDir root;
    for (const char* p : {"game1.sav", "profile/game1.sav", "saves/game1.dat", "cache/a", "cache/b/c", "A.SAV"})
        spit(root / "s" / p, p);
    auto include = compile_save_glob(std::string("*.sav"));
    auto exclude = compile_save_glob(std::string("cache/*"));
    // "A.SAV" is missing because globs mind letter case.
    EXPECT_EQ(paths_of(select_save_files(root / "s", include, std::nullopt)),
              (std::vector<std::string>{"game1.sav", "profile/game1.sav"}));
    EXPECT_EQ(paths_of(select_save_files(root / "s", std::nullopt, exclude)),
              (std::vector<std::string>{"A.SAV", "game1.sav", "profile/game1.sav", "saves/game1.dat"}));
    // An include that does not compile takes every file.
    EXPECT_EQ(select_save_files(root / "s", compile_save_glob(std::string("[x")), std::nullopt).size(), 6u);
}
