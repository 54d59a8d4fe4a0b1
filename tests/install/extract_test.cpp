/*
 * Unpacks prepared zip fixtures into temporary folders and compares the resulting trees, counts
 * and error texts with fixed expectations. Most tests go through the local extract helper, which
 * hands extract_zip a chosen processor count and returns its result; read_tree then turns the
 * destination into a map that can be compared as a whole. Two tests call the detail functions
 * directly, for entry names and for the number of workers. Where an archive is refused for
 * duplicate outputs, an unsupported method, encryption or a damaged local header, the destination
 * must also hold no file.
 */
#include "install/extract.h"

#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

using namespace qm;
using namespace qm::test;

namespace {

// Wraps extract_zip with a fixed processor count, so the number of workers depends on the test and
// not on the machine.
Result<ExtractStats> extract(const std::string& name, const fs::path& dest, unsigned processors = 8)
{
    ExtractOptions opts;
    opts.processor_count = [processors] { return processors; };
    return extract_zip(fixture(name), dest, opts);
}

std::uint64_t content_bytes(const Tree& t)
{
    std::uint64_t n = 0;
    // The value "<dir>" marks a folder, so those entries add nothing. A file with exactly that
    // text would be left out as well.
    for (const auto& [k, v] : t)
        if (v != "<dir>") n += v.size();
    return n;
}

// Success gets a text of its own, so comparing with an expected message fails readably and error()
// is not asked of a result that holds none.
std::string error_text(const Result<ExtractStats>& r)
{
    return r.ok() ? std::string("(success)") : r.error().message();
}

}  // namespace

TEST(Extract, unpacks_every_method_byte_for_byte_and_agrees_with_bsdtar)
{
    for (const char* name : {"methods", "zip64"}) {
        SCOPED_TRACE(name);
        TempDir ours, theirs;
        auto r = extract(std::string(name) + ".zip", ours.path());
        ASSERT_TRUE(r.ok()) << error_text(r);
        Tree want = read_tree(fixture(std::string(name) + ".expected"));
        Tree got = read_tree(ours.path());
        EXPECT_EQ(tree_difference(got, want), "");
        EXPECT_EQ(r->bytes, content_bytes(want));

        // bsdtar serves as a second opinion and has to be installed: if the shell cannot find it,
        // the status is not 0 and the test fails.
        std::string cmd = "bsdtar -xf '" + fixture(std::string(name) + ".zip").string() + "' -C '" +
                          theirs.path().string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(tree_difference(got, read_tree(theirs.path())), "");
    }
}

TEST(Extract, decodes_names_as_cp437_utf8_or_unicode_path_field)
{
    TempDir dest;
    auto r = extract("names.zip", dest.path());
    ASSERT_TRUE(r.ok()) << error_text(r);
    // In UTF-8, ï is the bytes C3 AF; read as code page 437 they are ├ and », which gives
    // "na├»ve.txt".
    Tree want{
        {"café.txt", "cp437"},
        {"日本語.txt", "utf8"},
        {"na├»ve.txt", "unflagged"},  // UTF-8 bytes without the flag are code page 437
        {"Über-поле.txt", "field"},
        {"stale.txt", "stale"},        // a 0x7075 field whose CRC is for another name is ignored
    };
    EXPECT_EQ(tree_difference(read_tree(dest.path()), want), "");
}

TEST(Extract, skips_unsafe_names_and_unix_links_without_a_word)
{
    TempDir outer;
    // The destination sits one level down, so an entry that climbs out with one ".." would land in
    // outer, where the count below sees it.
    fs::path dest = outer / "dest";
    fs::create_directory(dest);
    auto r = extract("unsafe.zip", dest);
    ASSERT_TRUE(r.ok()) << error_text(r);
    Tree want{{"good.txt", "good"}, {"dos-attrs.txt", "dos"}, {"unix-file.txt", "unix"}};
    EXPECT_EQ(tree_difference(read_tree(dest), want), "");
    // The four entries are the folder "dest" and the three files in it.
    EXPECT_EQ(read_tree(outer.path()).size(), 4u) << "nothing may land beside the destination";
    // The contents "good", "dos" and "unix" make 4 + 3 + 4 = 11 bytes; skipped entries count for
    // nothing.
    EXPECT_EQ(r->bytes, 11u);
}

TEST(Extract, entry_name_components)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        std::optional<V> want;
    };
    // Both slashes separate, and empty or "." parts drop out. A ".." refuses the name even where,
    // as in "a/../b.txt", the result would stay inside. Absolute names, drive letters, a NUL and
    // names with no part left are refused too, while "..." is an ordinary name.
    const Case cases[] = {
        {"a/b.txt", V{"a", "b.txt"}},
        {"a\\b.txt", V{"a", "b.txt"}},
        {"a//b.txt", V{"a", "b.txt"}},
        {"./a/./b.txt", V{"a", "b.txt"}},
        {"dir/", V{"dir"}},
        {"...", V{"..."}},
        {". .", V{". ."}},
        {"a/../b.txt", std::nullopt},
        {"a/..", std::nullopt},
        {"..\\x", std::nullopt},
        {"/x", std::nullopt},
        {"\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"z:/x", std::nullopt},
        {"\\\\host\\share\\x", std::nullopt},
        {"./", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::safe_entry_components(c.name, false), c.want);
    }
    EXPECT_EQ(detail::safe_entry_components("a.txt", true), std::nullopt);
}

TEST(Extract, refuses_one_output_path_named_twice_before_writing_a_file)
{
    // Three spellings of d/f.txt that differ as text but resolve to one output, so the comparison
    // has to be made on the resolved path.
    for (const char* name : {"dup-backslash.zip", "dup-double.zip", "dup-dot.zip"}) {
        SCOPED_TRACE(name);
        TempDir dest;
        auto r = extract(name, dest.path());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(),
                  "The archive contains the same output path more than once: " + (dest / "d" / "f.txt").string());
        EXPECT_EQ(count_files(read_tree(dest.path())), 0u);
    }
    // Names that differ only in case are two outputs. This needs a temporary folder on a
    // case-sensitive file system.
    TempDir dest;
    auto r = extract("case.zip", dest.path());
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(tree_difference(read_tree(dest.path()), Tree{{"Case.txt", "upper"}, {"case.txt", "lower"}}), "");
}

TEST(Extract, refuses_other_methods_and_encryption_before_writing_a_file)
{
    for (int method : {1, 6, 9, 14, 95, 98}) {
        SCOPED_TRACE(method);
        TempDir dest;
        auto r = extract("method-" + std::to_string(method) + ".zip", dest.path());
        EXPECT_EQ(error_text(r), "Could not read an archive entry: unsupported Zip archive: Compression method not supported");
        EXPECT_EQ(count_files(read_tree(dest.path())), 0u);
    }
    for (const char* name : {"encrypted.zip", "encrypted-aes.zip"}) {
        SCOPED_TRACE(name);
        TempDir dest;
        auto r = extract(name, dest.path());
        EXPECT_EQ(error_text(r), "Could not read an archive entry: unsupported Zip archive: Password required to decrypt file");
        EXPECT_EQ(count_files(read_tree(dest.path())), 0u);
    }
}

TEST(Extract, refuses_a_damaged_local_header_before_writing_a_file)
{
    const std::pair<const char*, const char*> cases[] = {
        {"local-signature.zip", "entry 1 has no local header"},
        {"local-length.zip", "entry 1 runs past the end of the archive"},
        {"local-length-zip64.zip", "entry 1 runs past the end of the archive"},
    };
    for (auto [archive, reason] : cases) {
        SCOPED_TRACE(archive);
        TempDir dest;
        auto r = extract(archive, dest.path());
        EXPECT_EQ(error_text(r), std::string("Could not read an archive entry: Zip archive inconsistent: ") + reason);
        EXPECT_EQ(count_files(read_tree(dest.path())), 0u);
    }
}

TEST(Extract, replaces_links_in_the_destination_instead_of_writing_through_them)
{
    TempDir outside, dest;
    spit(outside / "target.txt", "outside 1");
    spit(outside / "hard.txt", "outside 3");
    fs::create_directories(outside / "dir");
    fs::create_symlink(outside / "target.txt", dest / "link.txt");
    // The target does not exist, so writing through this link would create none.txt outside.
    fs::create_symlink(outside / "none.txt", dest / "dangling.txt");
    // A hard link shares its content with the outside file, so the entry has to become a new file;
    // overwriting in place would change both.
    fs::create_hard_link(outside / "hard.txt", dest / "hard.txt");
    // A linked folder would carry the files unpacked below it outside, so it has to give way to a
    // real folder.
    fs::create_directory_symlink(outside / "dir", dest / "sub");
    fs::create_directory_symlink(outside / "dir", dest / "linkdir");
    const Tree before = read_tree(outside.path());

    auto r = extract("over-links.zip", dest.path());
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(tree_difference(read_tree(outside.path()), before), "") << "nothing may land outside the destination";
    const Tree want{
        {"link.txt", "archive 1"}, {"dangling.txt", "archive 2"}, {"hard.txt", "archive 3"},
        {"sub", "<dir>"},          {"sub/file.txt", "archive 4"}, {"linkdir", "<dir>"},
        {"linkdir/deeper", "<dir>"}, {"linkdir/deeper/inner.txt", "archive 5"},
    };
    EXPECT_EQ(tree_difference(read_tree(dest.path()), want), "");
}

TEST(Extract, a_file_made_on_unix_takes_its_execute_bits_where_it_may_be_read_and_nothing_else)
{
    struct Case {
        const char* name;
        mode_t under_022;  // what the file is with the member's umask 022, and with 077
        mode_t under_077;
    };
    // A new file starts from 0666 less the umask, 0644 for 022, and gains the archive's execute
    // bits only where its read bit is set. So 0700 adds 0100 for 0744, and 0711 adds 0111 for
    // 0755. With 077 the start is 0600, so only the owner's execute bit can be added, giving 0700.
    const Case cases[] = {
        {"unix-0755", 0755, 0700},
        {"unix-0700", 0744, 0700},
        {"unix-0711", 0755, 0700},  // executable where this file may be read, whoever the archive let read it
        {"unix-4755", 0755, 0700},  // never setuid, setgid or sticky
        {"unix-7777", 0755, 0700},
        {"unix-0777", 0755, 0700},  // never write for group or others
        {"unix-0644", 0644, 0600},
        {"dos-0755", 0644, 0600},   // an archive made elsewhere gives no mode at all
        {"folder", 0755, 0700},     // folders are made as the umask says
        {"folder/inside", 0755, 0700},
    };
    // In octal, as a failure shows it.
    auto octal = [](mode_t mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        return std::string(text);
    };
    auto mode_of = [&](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return octal(st.st_mode & 07777);
    };
    // umask hands back the old value only while setting a new one, and it holds for the whole
    // process, so it is kept here to be put back at the end.
    const mode_t umask_before = ::umask(022);
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask == 022 ? "umask 022" : "umask 077");
        ::umask(mask);
        TempDir dest;
        auto r = extract("modes.zip", dest.path());
        ASSERT_TRUE(r.ok()) << error_text(r);
        for (const auto& c : cases)
            EXPECT_EQ(mode_of(dest / c.name), octal(mask == 022 ? c.under_022 : c.under_077)) << c.name;
        if (mask != 022) continue;

        // Unpacked over an earlier install whose files have every special bit and are
        // executable by all: an entry made on Unix is as the archive says all the same.
        for (const auto& c : cases) {
            if (fs::is_regular_file(dest / c.name)) {
                // 07755 is setuid, setgid and sticky on top of 0755, bits that could survive if
                // the old file were written into instead of replaced.
                ASSERT_EQ(::chmod((dest / c.name).c_str(), 07755), 0);
            }
        }
        r = extract("modes.zip", dest.path());
        ASSERT_TRUE(r.ok()) << error_text(r);
        for (const auto& c : cases) {
            // The entry dos-0755 is left out because it carries no mode to restore, and "folder"
            // because its mode was not changed above.
            if (std::string_view(c.name).starts_with("unix-") || std::string_view(c.name) == "folder/inside") {
                EXPECT_EQ(mode_of(dest / c.name), octal(c.under_022)) << c.name << " over an earlier file";
            }
        }
    }
    ::umask(umask_before);
}

TEST(Extract, fails_on_damaged_entries_with_the_file_named)
{
    struct Case {
        std::string archive;
        const char* file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"badcrc-stored.zip", "bad.txt", "Invalid checksum"},
        {"badcrc-deflate.zip", "bad.txt", "Invalid checksum"},
        {"badcrc-bzip2.zip", "bad.txt", "Invalid checksum"},
        {"badcrc-zstd.zip", "bad.txt", "Invalid checksum"},
        {"truncated-deflate.zip", "cut.txt", "Premature end of file"},
        {"truncated-bzip2.zip", "cut.txt", "Premature end of file"},
        {"truncated-zstd.zip", "cut.txt", "Premature end of file"},
        {"corrupt-deflate.zip", "bad.txt", "Compressed data invalid"},
    };
    // A recorded size that the data does not match, too long or too short.
    for (std::string method : {"stored", "deflate", "bzip2", "zstd"}) {
        cases.push_back({method + "-longer.zip", "long.txt", "Zip archive inconsistent"});
        cases.push_back({method + "-shorter.zip", "short.txt", "Zip archive inconsistent"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir dest;
        auto r = extract(c.archive, dest.path());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Could not unpack " + (dest / c.file).string() + ": " + c.reason);
        EXPECT_EQ(r.error().kind(), ErrorKind::Message);
    }
}

TEST(Extract, reports_unreadable_archives)
{
    TempDir dest;
    // A file that cannot be opened keeps the system's own text, while one that opens but is no zip
    // gets the archive message.
    auto missing = extract_zip(dest / "absent.zip", dest.path());
    EXPECT_EQ(error_text(missing), "File error: No such file or directory (os error 2)");
    auto junk = extract("not-a-zip.zip", dest.path());
    EXPECT_EQ(error_text(junk), "Could not read the archive: Not a zip archive");
}

TEST(Extract, worker_count_follows_processors_and_files)
{
    struct Case {
        unsigned processors;
        std::size_t jobs;
        unsigned want;
    };
    // The count is the smallest of processors, files and 8, but at least 1: 16 processors with 100
    // files give 8, and 4 with no files give 1. A processor count of 0 is taken as 2.
    const Case cases[] = {
        {16, 3, 3}, {16, 100, 8}, {0, 100, 2}, {0, 1, 1}, {4, 0, 1}, {1, 100, 1}, {8, 8, 8}, {6, 100, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::extraction_worker_count(c.processors, c.jobs), c.want)
            << c.processors << " processors, " << c.jobs << " jobs";
}

TEST(Extract, starts_as_many_workers_as_the_count_allows)
{
    struct Case {
        const char* archive;
        unsigned processors;
        unsigned workers;
        std::size_t files;
    };
    // Only files count as jobs: folders.zip has three folders and no file, so a single worker
    // starts.
    const Case cases[] = {
        {"three.zip", 16, 3, 3},
        {"hundred.zip", 16, 8, 100},
        {"hundred.zip", 0, 2, 100},
        {"folders.zip", 16, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.processors));
        TempDir dest;
        auto r = extract(c.archive, dest.path(), c.processors);
        ASSERT_TRUE(r.ok()) << error_text(r);
        EXPECT_EQ(r->workers, c.workers);
        EXPECT_EQ(r->files, c.files);
        Tree t = read_tree(dest.path());
        EXPECT_EQ(count_files(t), c.files);
        EXPECT_EQ(r->bytes, content_bytes(t));
    }
    TempDir dest;
    auto r = extract("folders.zip", dest.path());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->bytes, 0u);
    EXPECT_EQ(read_tree(dest.path()), (Tree{{"a", "<dir>"}, {"a/b", "<dir>"}, {"c", "<dir>"}}));
}
