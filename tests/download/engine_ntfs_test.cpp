// A package file downloaded onto an NTFS drive mounted through FUSE, where a rename
// cannot be told not to replace: what stands in the journal's place is still kept aside
// whole, and the download starts afresh instead of failing at every start.
#include "api/manifest.h"
#include "download/commands.h"
#include "download/engine/file_transfer.h"
#include "download/engine/journal.h"
#include "download/engine/package.h"
#include "engine_support.h"
#include "folder_names.h"
#include "ntfs_drive.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qm;
using namespace qm::testing;

namespace {

// At 10,485,760 bytes a chunk, two are full and the third holds the last 4,028,480 bytes.
constexpr std::uint64_t kSize25 = 25'000'000;  // three chunks

// SetUp mounts the drive inside the test's own folder and puts the download folder on it, so the
// target, its journal and whatever is kept aside share one file system. Where the drive cannot be
// mounted, the test is skipped, not failed.
class TransferOnNtfs : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked for here before the server is used.
        if (HasFatalFailure()) return;
        fs::remove_all(test_dir());
        drive.emplace(test_dir());
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
        dir = drive->root() / "Downloads";
        fs::create_directories(dir);
        client.emplace(*ApiClient::create(server().url(), server().issue_token("demo")));
        timing = fast_timing(std::make_shared<ScaledClock>());
        package_file = add_package(server(), "t-ntfs", kSize25);
        auto m = await_task(api::fetch_manifest(*client, "t-ntfs"));
        ASSERT_TRUE(m.ok()) << m.error().message();
        manifest = *m;
        // Cleared once here, so every file_task() works from a manifest that names no sources.
        manifest.sources.reset();
    }

    fs::path target() const { return dir / "Test t-ntfs.zip"; }
    fs::path journal() const { return journal_path(target()); }

    Task<TransferOutcome> file_task()
    {
        // The flag and the shared transfer are made anew on each call, so no case inherits
        // progress from the one before.
        FileTaskInput input{*client, dir, make_shared_flag(false), 1, true, new_shared_transfer(manifest, 1),
                            manifest.chunk_bytes, manifest.files.front(), timing};
        co_return co_await download_file_task(std::move(input));
    }

    // Matches by the start of the name only, since what follows ".corrupt-" may vary.
    std::vector<std::string> kept_names()
    {
        std::vector<std::string> out;
        const std::string prefix = journal().filename().string() + ".corrupt-";
        for (const auto& name : names_in(dir))
            if (name.rfind(prefix, 0) == 0) out.push_back(name);
        return out;
    }

    std::optional<NtfsDrive> drive;
    fs::path dir;
    std::optional<ApiClient> client;
    EngineTiming timing;
    nlohmann::json package_file;
    DownloadManifest manifest;
};

}  // namespace

TEST_F(TransferOnNtfs, something_other_than_a_file_in_the_journals_place_is_kept_aside_and_the_download_starts_afresh)
{
    enum class Plant { folder, folder_with_a_file, link_to_a_file };
    const std::pair<Plant, const char*> cases[] = {
        {Plant::folder, "an empty folder"},
        {Plant::folder_with_a_file, "a folder that holds a file"},
        {Plant::link_to_a_file, "a link to a file"},
    };
    const fs::path theirs = dir / "theirs.txt";
    ASSERT_TRUE(write_file_atomic(theirs, "keep me").ok());
    for (const auto& [plant, what] : cases) {
        SCOPED_TRACE(what);
        // Each case expects exactly one kept item, so those of the case before must go. remove_all
        // also takes folders with content, and removes a link without touching the file it points
        // to.
        for (const auto& name : kept_names()) fs::remove_all(dir / name);
        fs::remove(target());
        fs::remove_all(journal());
        switch (plant) {
        case Plant::folder: fs::create_directory(journal()); break;
        case Plant::folder_with_a_file:
            fs::create_directory(journal());
            ASSERT_TRUE(write_file_atomic(journal() / "note.txt", "mine").ok());
            break;
        case Plant::link_to_a_file: fs::create_symlink(theirs, journal()); break;
        }
        ASSERT_TRUE(drive->holds(journal()));
        // Taken before the download moves the item, and without following links: a followed link
        // would read as a regular file.
        const fs::file_type planted = fs::symlink_status(journal()).type();
        // Without this the second case would count the first one's requests too, six instead of
        // three.
        server().clear_log();

        ::testing::internal::CaptureStderr();
        auto o = await_task(file_task());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.kind, TransferOutcome::Kind::Completed) << (o.error ? o.error->message() : o.reason);
        EXPECT_EQ(file_sha256(target()), package_file["sha256"].get<std::string>());
        EXPECT_EQ(chunk_ranges(server(), "t-ntfs").size(), 3u) << "every chunk, from the start";
        // symlink_status also sees a dangling link, which a plain exists would report as gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal()))) << "the journal went with the finished download";

        auto kept = kept_names();
        // Goes on to the next case, because front() on an empty list is undefined.
        if (kept.size() != 1) {
            ADD_FAILURE() << kept.size() << " kept aside";
            continue;
        }
        const fs::path aside = dir / kept.front();
        EXPECT_EQ(fs::symlink_status(aside).type(), planted);
        EXPECT_NE(said.find("kept it as " + aside.string()), std::string::npos) << said;
        if (plant == Plant::folder_with_a_file) {
            EXPECT_EQ(*read_file(aside / "note.txt"), "mine");
        }
        if (plant == Plant::link_to_a_file) {
            EXPECT_EQ(fs::read_symlink(aside), theirs);
        }
        // Checked in every case; in the link case it shows that nothing was written through the
        // link.
        EXPECT_EQ(*read_file(theirs), "keep me");
    }
}
