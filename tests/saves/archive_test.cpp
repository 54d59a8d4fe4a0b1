// Save archives: the bytes of the ZIP we send, and what comes back out of it.
#include "saves/archive.h"

#include "install/zip_entry_reader.h"
#include "install/zip_reader.h"
#include "save_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qm;
using namespace qm::saves;
using namespace qm::saves::test;

namespace {

// Little-endian, as ZIP stores numbers: bytes 21 00 give 0x0021. The casts keep a byte of 0x80 or
// more from being sign-extended. The caller must keep at + 1 inside the string.
std::uint16_t u16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(const std::string& b, std::size_t at)
{
    // The high half is widened before the shift, because a 16-bit value promotes to int and 0x81A4
    // << 16 would not fit in one.
    return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// The local_ fields come from the header in front of the entry's data, the others from the central
// directory, so a test can check both copies.
struct RawEntry {
    std::string name;
    std::uint16_t made_by, flags, method, time, date, extra_length, local_flags, local_extra_length;
    std::uint32_t compressed, size, external;
};

// The central directory read byte by byte, each entry with its local header.
std::vector<RawEntry> raw_entries(const std::string& zip)
{
    // The end record closes the archive, so the search runs backwards. It holds the entry count at
    // offset 10 and the directory's start at offset 16.
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(end, std::string::npos);
    std::vector<RawEntry> out;
    std::size_t at = u32(zip, end + 16);
    for (unsigned n = 0; n < u16(zip, end + 10); ++n) {
        EXPECT_EQ(u32(zip, at), 0x02014b50u);
        RawEntry e{};
        e.made_by = u16(zip, at + 4);
        e.flags = u16(zip, at + 8);
        e.method = u16(zip, at + 10);
        e.time = u16(zip, at + 12);
        e.date = u16(zip, at + 14);
        e.compressed = u32(zip, at + 20);
        e.size = u32(zip, at + 24);
        std::uint16_t name_length = u16(zip, at + 28);
        e.extra_length = u16(zip, at + 30);
        e.external = u32(zip, at + 38);
        std::size_t local = u32(zip, at + 42);
        e.name = zip.substr(at + 46, name_length);
        EXPECT_EQ(u32(zip, local), 0x04034b50u);
        e.local_flags = u16(zip, local + 6);
        e.local_extra_length = u16(zip, local + 28);
        // A directory header is 46 fixed bytes, then name, extra field and comment. "Save2.dat"
        // with neither of the last two takes 46 + 9 = 55 bytes.
        at += 46 + name_length + e.extra_length + u16(zip, at + 32);
        out.push_back(e);
    }
    return out;
}

// Uses two readers on one file: the first lists the directory and locates each entry, the second
// unpacks the data found there. Failures are recorded with EXPECT, since ASSERT cannot return from
// a function with a result.
std::map<std::string, std::string> read_back(const fs::path& archive)
{
    std::map<std::string, std::string> out;
    auto reader = ZipReader::open_file(archive);
    auto entries = ZipEntryReader::open_file(archive);
    EXPECT_TRUE(reader.ok() && entries.ok());
    if (!reader.ok() || !entries.ok()) return out;
    EXPECT_TRUE(reader->read_directory(true).ok());
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        auto entry = reader->entry(i);
        EXPECT_TRUE(entry.ok());
        if (!entry.ok()) continue;
        auto place = reader->entry_place(*entry);
        EXPECT_TRUE(place.ok() && entries->open_entry(*place, i).ok()) << entry->name;
        std::string data;
        std::vector<std::byte> buf(4096);
        // Reads until a count of zero marks the end of the entry. At 4096 bytes a time, the
        // 300000-byte file needs at least 74 reads; an error also ends the loop.
        for (;;) {
            auto n = entries->read(buf);
            EXPECT_TRUE(n.ok()) << entry->name;
            if (!n.ok() || *n == 0) break;
            data.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
        out[entry->name] = data;
    }
    return out;
}

}  // namespace

TEST(SaveArchive, entries_are_sorted_by_bytes_with_fixed_time_mode_and_no_extras)
{
    TempDir root;
    std::string big(300000, 'x');  // compresses well
    // Every seventh byte becomes a letter, so the content is not one long run, yet it repeats
    // every 182 bytes and still shrinks well.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    const std::map<std::string, std::string> files = {
        {"save10.dat", "ten"}, {"slot/a.sav", big}, {"save1.dat", "one"}, {"Save2.dat", "two"},
        {"slot.ini", ""}, {"\xC3\xA9tat.sav", "\xC3\xA9"},
    };
    for (const auto& [p, d] : files) spit(root / "saves" / p, d);
    ::chmod((root / "saves" / "save1.dat").c_str(), 0600);
    fs::create_directories(root / "saves" / "empty-folder");

    const fs::path archive = root / "data" / "save-uploads" / "x.zip";
    auto packed = pack_save_task({"{install}/saves"}, root / "saves", archive);
    ASSERT_TRUE(packed.ok()) << packed.error().message();

    const std::string zip = slurp(archive);
    auto entries = raw_entries(zip);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // Byte order puts "S" before "s", "save1.dat" before "save10.dat" ("." is 0x2E, "0" is 0x30)
    // and "slot.ini" before "slot/a.sav" ("/" is 0x2F). The name starting with 0xC3 comes last
    // only if bytes compare as unsigned. The empty folder leaves no entry.
    EXPECT_EQ(names, (std::vector<std::string>{"Save2.dat", "save1.dat", "save10.dat", "slot.ini", "slot/a.sav",
                                               "\xC3\xA9tat.sav"}));
    for (const auto& e : entries) {
        bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        EXPECT_EQ(e.made_by >> 8, 3) << e.name;  // made on Unix
        EXPECT_EQ(e.method, 8) << e.name;
        EXPECT_EQ(e.time, 0x0000) << e.name;
        // DOS date 0x0021 is day 1, month 1 (1 << 5), year 0 counted from 1980: the earliest valid
        // date.
        EXPECT_EQ(e.date, 0x0021) << e.name;
        // The upper half, 0x81A4, is octal 100644: a regular file with mode 0644, even for
        // save1.dat, which is 0600 on disk.
        EXPECT_EQ(e.external, 0x81A40000u) << e.name;
        // Bit 11 declares the name to be UTF-8; it must be set for the accented name alone, and
        // alike in both headers.
        EXPECT_EQ((e.flags & 0x0800) != 0, !ascii) << e.name;
        EXPECT_EQ((e.local_flags & 0x0800) != 0, !ascii) << e.name;
        EXPECT_EQ(e.flags & 0x0001, 0) << e.name;  // not encrypted
        EXPECT_EQ(e.extra_length, 0) << e.name;
        EXPECT_EQ(e.local_extra_length, 0) << e.name;
        EXPECT_EQ(e.size, files.at(e.name).size()) << e.name;
    }
    // Index 4 is "slot/a.sav" in the sorted order above; it must come in under 75000 bytes.
    EXPECT_LT(entries[4].compressed, big.size() / 4);  // Deflate really ran
    EXPECT_EQ(zip.find(std::string("PK\x06\x06", 4)), std::string::npos);  // no Zip64 end record
    EXPECT_EQ(zip.find(std::string("PK\x06\x07", 4)), std::string::npos);

    // Read back through our own reader: the same bytes.
    EXPECT_EQ(read_back(archive), files);

    // The snapshot of what was packed is the snapshot of the folder; the archive's own
    // digest and size describe the file.
    auto folder = snapshot_save_folder({"{install}/saves"}, root / "saves");
    // Both the result and the optional inside it must hold a value before the double dereference
    // below.
    ASSERT_TRUE(folder.ok() && folder->has_value());
    EXPECT_EQ(packed->snapshot, **folder);
    EXPECT_EQ(packed->archive_size, zip.size());
    EXPECT_EQ(packed->archive_sha256, sha256_hex(zip));
    EXPECT_NE(packed->archive_sha256, packed->snapshot.sha256);
}

TEST(SaveArchive, nothing_to_pack_is_said_so_and_writes_nothing)
{
    TempDir root;
    fs::create_directories(root / "saves" / "only" / "folders");
    const fs::path archive = root / "out" / "x.zip";
    // A tree holding nothing but folders and a folder that does not exist must give the same
    // answer.
    for (const char* folder : {"saves", "missing"}) {
        auto packed = pack_save_task({"{install}/saves"}, root / folder, archive);
        ASSERT_FALSE(packed.ok());
        EXPECT_EQ(packed.error().message(), "There is no save data on this machine yet");
    }
    // Checks the parent folder, not just the archive: a refused packing must not even create the
    // directory.
    EXPECT_FALSE(fs::exists(root / "out"));
}

TEST(SaveArchive, a_file_that_cannot_be_read_fails_the_packing)
{
    TempDir root;
    spit(root / "saves" / "a.sav", "a");
    spit(root / "saves" / "b.sav", "b");
    // Listing, sorting and writing are called separately here, so that a file can vanish after it
    // was listed.
    auto files = select_save_files(root / "saves", std::nullopt, std::nullopt);
    sort_save_files(files);
    fs::remove(root / "saves" / "b.sav");  // gone between the listing and the packing
    auto written = write_save_archive(files, (root / "saves").string(), root / "x.zip");
    ASSERT_FALSE(written.ok());
    // One unreadable file fails the whole archive, though "a.sav" is still there, and the system's
    // own reason is passed on.
    EXPECT_EQ(written.error().message(), "File error: No such file or directory (os error 2)");
}
