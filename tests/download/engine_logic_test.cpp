// The engine's pure decisions: the journal's format and reader, source choice, source
// descriptions, package rules, retry rules, the reading of error answers and how an
// entry ends.
#include "api/client.h"
#include "atomic_write_gate.h"
#include "download/engine/chunk_request.h"
#include "download/engine/chunks.h"
#include "download/engine/entry_end.h"
#include "download/engine/journal.h"
#include "download/engine/package.h"
#include "download/engine/progress.h"
#include "download/engine/runner.h"
#include "download/engine/source_choice.h"
#include "download/commands.h"
#include "folder_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Starts each caller with an empty folder. Both the leftovers of an earlier run and those of
// another test using the same name are removed, so every test needs a name of its own, and the
// checks that list the folder see only what that test wrote.
fs::path temp_dir(const std::string& name)
{
    // Under the build tree's scratch folder, which the test command empties.
    auto dir = fs::path(QM_TEST_BINARY_DIR) / "tmp" / ("engine-logic-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ---- resume journal ---------------------------------------------------------------

TEST(ChunkJournal, is_written_compact_with_keys_in_order)
{
    // 25,000,000 bytes make three chunks: 0 and 1 of 10,485,760 bytes each and 2 of the remaining
    // 4,028,480. Listing 0 and 2 as done leaves a gap, which the format must allow because chunks
    // can finish out of order.
    ChunkJournal j = fresh_journal(25'000'000);
    j.done = {0, 2};
    // The whole text is compared, so key order, the absence of spaces and an explicit null for a
    // missing etag are all part of the format.
    EXPECT_EQ(write_chunk_journal(j), R"({"version":3,"size":25000000,"chunk_bytes":10485760,"etag":null,"done":[0,2]})");
    j.etag = "\"abc\"";
    // The etag carries its own quotes, which JSON has to escape; the round trip shows that they
    // come back unchanged.
    EXPECT_EQ(read_chunk_journal(write_chunk_journal(j)), j);
}

TEST(ChunkJournal, reads_keys_in_any_order_extra_keys_and_the_array_form)
{
    ChunkJournal expected = fresh_journal(25'000'000);
    expected.done = {1};
    // No etag key is given here, and the result still equals a journal whose etag is null. A
    // missing etag is therefore accepted, while a missing done list is refused in the next test.
    EXPECT_EQ(read_chunk_journal(R"({"done":[1],"size":25000000,"extra":{"a":[1]},"chunk_bytes":10485760,"version":3})"),
              expected);
    // The array form carries no names, so its values are read by position, in the order the writer
    // puts its keys: version, size, chunk_bytes, etag, done.
    EXPECT_EQ(read_chunk_journal(R"( [3,25000000,10485760,null,[1]] )"), expected);
    expected.etag = "e";
    EXPECT_EQ(read_chunk_journal(R"({"version":3,"size":25000000,"chunk_bytes":10485760,"etag":"e","done":[1]})"), expected);
}

TEST(ChunkJournal, refuses_what_it_cannot_trust)
{
    // The JSON texts here each depart from a valid journal in one respect, so a failure points at
    // one rule. The reader must refuse the whole journal and not repair it: a chunk wrongly taken
    // as done would never be fetched again. With 25,000,000 bytes the valid indexes are 0 to 2,
    // which makes 3 the first one refused.
    const char* cases[] = {
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"done":[0],"done":[1]})",  // key twice
        R"({"version":3,"size":"25000000","chunk_bytes":10485760,"done":[]})",             // wrong type
        R"({"version":3,"size":25000000,"chunk_bytes":10485760})",                         // no done
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"done":[]} x)",             // trailing text
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"done":[3]})",              // beyond the 3 chunks
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"done":[2,0]})",            // not ascending
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"done":[1,1]})",            // twice
        R"({"version":3,"size":25000000,"chunk_bytes":0,"done":[0]})",                     // no chunks at all
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"done":[-1]})",
        "not json",
    };
    for (const char* text : cases) EXPECT_FALSE(read_chunk_journal(text).has_value()) << text;
}

TEST(ChunkJournal, sizes_saturate_instead_of_overflowing)
{
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The largest size is no multiple of the chunk size, so the count is the quotient plus one for
    // the short tail. Rounding up by first adding kChunkBytes - 1 to the size would wrap around to
    // a tiny count.
    EXPECT_EQ(chunk_count(kMax), kMax / kChunkBytes + 1);
    // The product of index and chunk size does not fit in 64 bits and must stop at the maximum. A
    // wrapped product would name an offset inside the file.
    EXPECT_EQ(chunk_first_byte(kMax), kMax);
    // The start saturates to the maximum, which is also the end of this file, so nothing is left
    // and the length is 0, not the wrapped result of a subtraction.
    EXPECT_EQ(chunk_length(kMax, kMax), 0u);
    EXPECT_EQ(chunk_length(25'000'000, 2), 4'028'480u);
    ChunkJournal j = fresh_journal(kMax);
    j.done = {0, kMax / kChunkBytes};
    // The last chunk starts at 1,759,218,604,441 times 10,485,760 and holds the remaining
    // 6,291,455 bytes, so the sum is 16,777,215. Counting it as a full chunk would give too much.
    EXPECT_EQ(done_bytes(j), kChunkBytes + (kMax - (kMax / kChunkBytes) * kChunkBytes));
    // A file whose last chunk is short adds only its own length.
    j = fresh_journal(25'000'000);
    j.done = {0, 2};
    // 10,485,760 + 4,028,480 = 14,514,240 bytes, although the chunk between them is still missing.
    EXPECT_EQ(done_bytes(j), kChunkBytes + 4'028'480u);
}

TEST(ChunkJournal, marks_chunks_in_order_once)
{
    // 50,000,000 bytes make five chunks, 0 to 4. Marking 3, 0, 3, 1 must insert each index at its
    // sorted place and ignore the second 3, because the reader refuses a done list that is out of
    // order or repeats an index. Chunks 2 and 4 stay pending.
    ChunkJournal j = fresh_journal(50'000'000);
    for (std::uint64_t i : {3, 0, 3, 1}) mark_chunk_done(j, i);
    EXPECT_EQ(j.done, (std::vector<std::uint64_t>{0, 1, 3}));
    EXPECT_EQ(pending_chunks(j), (std::vector<std::uint64_t>{2, 4}));
}

TEST(ChunkJournal, saving_leaves_only_the_journal)
{
    auto dir = temp_dir("save");
    auto path = journal_path(dir / "Game.zip");
    ChunkJournal j = fresh_journal(5);
    ASSERT_TRUE(save_journal(j, path).ok());
    // The second save goes over an existing journal, so this also covers replacement: the folder
    // must still hold one file, and that file must hold the newer content.
    j.done = {0};
    ASSERT_TRUE(save_journal(j, path).ok());
    EXPECT_EQ(qm::testing::names_in(dir), std::vector<std::string>{"Game.zip.qmpart"});
    EXPECT_EQ(read_chunk_journal(*read_file(path)), j);
    // A full disk: read as a failed write of the package reads, the journal untouched, no
    // temporary file left.
    {
        // The predicate answers true for whatever path is written, and the gate lives only until
        // the end of this block, so only the save below meets the failure.
        qm::testing::AtomicWriteGate full([](const fs::path&) { return true; }, qm::testing::AtomicWriteGate::Mode::Fail);
        // The journal offered here has no chunk done, unlike the one on disk, which lists chunk 0.
        // Had any of this save landed, the comparison after the block would show it.
        auto failed = save_journal(fresh_journal(5), path);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), "Could not write to the download location: No space left on device (os error 28)");
    }
    EXPECT_EQ(read_chunk_journal(*read_file(path)), j);
    EXPECT_EQ(qm::testing::names_in(dir), std::vector<std::string>{"Game.zip.qmpart"});
}

// ---- source choice ----------------------------------------------------------------

TransferSource server_record()
{
    // The server is the record without a node_id; rotation() below prints it as S for that reason.
    // It has no throughput either, so it takes the default weight.
    TransferSource s;
    s.label = "Quellmoor server";
    return s;
}

// A host has a node_id, a direct address and a grant. Leaving out the throughput makes it
// unmeasured, which is not the same as a measured 0: the first weighs 8,000,000, the second 1.
TransferSource host(const std::string& id, std::optional<double> throughput = std::nullopt)
{
    TransferSource s;
    s.label = id;
    s.node_id = id;
    s.direct_url = "http://127.0.0.2/" + id;
    s.grant = "g";
    s.throughput = throughput;
    return s;
}

// Writes down which source each of n successive choices picks. The list is a copy shared by all
// the calls, since the running weights kept in its records carry the state from one choice to the
// next; a fresh list for each call would give the same source every time.
std::string rotation(std::vector<TransferSource> list, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        auto& chosen = list[choose_source(list)];
        out += chosen.node_id ? *chosen.node_id : std::string("S");
    }
    return out;
}

TEST(SourceChoice, alternates_equal_sources_starting_with_the_later_one)
{
    // Both weigh 8e6, so the first choice is a tie and goes to the later record. Its running
    // weight then drops by the total, which hands the next turn to the server.
    EXPECT_EQ(rotation({server_record(), host("a")}, 6), "aSaSaS");
}

TEST(SourceChoice, gives_faster_sources_more_chunks_in_a_smooth_order)
{
    // Weights 8e6 (unmeasured server), 16e6 and 8e6: b gets half the chunks, spread out.
    EXPECT_EQ(rotation({server_record(), host("b", 16e6), host("c")}, 8), "bcSbbcSb");
}

TEST(SourceChoice, failed_hosts_take_no_part_and_keep_their_weight)
{
    std::vector<TransferSource> list{server_record(), host("a"), host("b")};
    list[1].failed = true;
    // A value that no round of choices would leave by chance. If a failed host still gained its
    // weight on each round, or had its weight cleared, the final check would see something other
    // than 42.
    list[1].running_weight = 42;
    for (int i = 0; i < 5; ++i) EXPECT_NE(choose_source(list), 1u);
    EXPECT_EQ(list[1].running_weight, 42);
}

TEST(SourceChoice, weighs_unmeasured_and_tiny_throughputs)
{
    EXPECT_EQ(source_weight(server_record()), 8'000'000.0);
    // The floor of 1 keeps a host measured at zero or nearly so in the rotation with a tiny share,
    // instead of giving it no weight at all.
    EXPECT_EQ(source_weight(host("a", 0.0)), 1.0);
    EXPECT_EQ(source_weight(host("a", 0.5)), 1.0);
    EXPECT_EQ(source_weight(host("a", 3e6)), 3e6);
}

// ---- progress descriptions --------------------------------------------------------

TEST(SourceDetail, writes_rates_in_decimal_units)
{
    // The unit is picked before rounding, which is why 999,999 stays in kB/s and reads 1000, and
    // 9,999,999 keeps its decimal and reads 10.0. From 10 MB/s up the decimal is dropped. A rate
    // of 0 is written like no rate, and a failed source shows the failure text even when a rate is
    // known.
    struct Case {
        bool direct;
        std::optional<double> rate;
        bool failed;
        const char* text;
    } cases[] = {
        {true, 12'345'678, false, "Direct from this host \u00b7 12 MB/s"},
        {true, 2'500'000, false, "Direct from this host \u00b7 2.5 MB/s"},
        {false, 500'000, false, "Through Quellmoor \u00b7 500 kB/s"},
        {false, 999'999, false, "Through Quellmoor \u00b7 1000 kB/s"},
        {false, 9'999'999, false, "Through Quellmoor \u00b7 10.0 MB/s"},
        {false, std::nullopt, false, "Through Quellmoor"},
        {true, 0.0, false, "Direct from this host"},
        {true, 50e6, true, "Stopped answering; the rest came through Quellmoor"},
    };
    for (const auto& c : cases) EXPECT_EQ(source_detail(c.direct, c.rate, c.failed), c.text);
}

TEST(SourceDetail, statuses_follow_the_records)
{
    auto failed = host("a", 1e6);
    failed.failed = true;
    // Every record gets a status in list order. The failed host stays in the list, so the user can
    // see what became of it, although choose_source no longer picks it.
    auto statuses = build_source_statuses({server_record(), failed});
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], (SourceStatus{std::nullopt, "Quellmoor server", "available", "Through Quellmoor"}));
    EXPECT_EQ(statuses[1].status, "failed");
    EXPECT_EQ(statuses[1].node_id, "a");
}

TEST(ProgressRate, is_zero_when_the_counter_went_down_and_saturates)
{
    // The counters are unsigned, so subtracting 100 from 50 would wrap to a huge rate; a counter
    // that went down has to be caught first.
    EXPECT_EQ(progress_rate(100, 50, 0.4), 0u);
    // 400 bytes in 0.4 s are 1000 bytes per second.
    EXPECT_EQ(progress_rate(0, 400, 0.4), 1000u);
    // No time passed, so there is nothing to divide by and the rate is 0.
    EXPECT_EQ(progress_rate(0, 400, 0.0), 0u);
    // The quotient is far beyond 64 bits, and converting such a double to an integer is undefined
    // in C++, so the limit has to be applied before the conversion.
    EXPECT_EQ(progress_rate(0, std::numeric_limits<std::uint64_t>::max(), 1e-9), std::numeric_limits<std::uint64_t>::max());
}

// ---- package rules ----------------------------------------------------------------

DownloadManifest good_manifest(std::uint64_t size = 10'485'761)
{
    // The default size is one byte more than a chunk, which gives two chunks, the second of 1
    // byte. The cases below rely on that when they alter chunk 1 or drop the last one.
    DownloadManifest m;
    m.game_id = "g";
    m.title = "Game";
    m.kind = "archive";
    m.total_bytes = size;
    m.token = "t";
    m.chunk_bytes = kChunkBytes;
    ManifestFile f;
    f.id = "f";
    f.path = "Game.zip";
    f.size_bytes = size;
    // The list is created even when no chunk follows. An empty file then has an empty list, which
    // is accepted, as opposed to no list, which is refused.
    f.chunks.emplace();
    for (std::uint64_t i = 0; i < chunk_count(size); ++i)
        f.chunks->push_back(ChunkRef{i, std::string(64, 'a'), chunk_length(size, i)});
    m.files.push_back(f);
    return m;
}

TEST(PackageRules, refuse_what_this_client_cannot_take)
{
    const std::string not_zip = "This game is not packaged as one ZIP archive yet";
    const std::string not_dot_zip = "Quellmoor can only install .zip game packages";
    const std::string bad_size = "The ZIP package manifest has an invalid size";
    const std::string preparing = "This ZIP is still being prepared into verified 10 MiB chunks";
    const std::string no_digest = "The ZIP package manifest does not give a checksum for every chunk";
    // A failure of nullopt means that the package is accepted. The extension is compared without
    // regard to case, but the kind is not, and the total must equal the size of the single file
    // exactly.
    struct Case {
        const char* what;
        std::function<void(DownloadManifest&)> change;
        std::optional<std::string> failure;
    } cases[] = {
        {"a good package", [](DownloadManifest&) {}, std::nullopt},
        {"an upper-case extension", [](DownloadManifest& m) { m.files[0].path = "dir/GAME.ZIP"; }, std::nullopt},
        {"an empty file with no chunks", [](DownloadManifest& m) { m = good_manifest(0); }, std::nullopt},
        {"kind Archive", [](DownloadManifest& m) { m.kind = "Archive"; }, not_zip},
        {"two files", [](DownloadManifest& m) { m.files.push_back(m.files[0]); }, not_zip},
        {"the name zip", [](DownloadManifest& m) { m.files[0].path = "zip"; }, not_dot_zip},
        {"a .zip.part", [](DownloadManifest& m) { m.files[0].path = "a.zip.part"; }, not_dot_zip},
        {"one byte more in total", [](DownloadManifest& m) { m.total_bytes += 1; }, bad_size},
        {"8 MiB chunks", [](DownloadManifest& m) { m.chunk_bytes = 8'388'608; }, preparing},
        {"no chunk size", [](DownloadManifest& m) { m.chunk_bytes.reset(); }, preparing},
        {"no chunk list", [](DownloadManifest& m) { m.files[0].chunks.reset(); }, preparing},
        {"one chunk too few", [](DownloadManifest& m) { m.files[0].chunks->pop_back(); }, preparing},
        {"three chunks for 20 MiB", [](DownloadManifest& m) {
             // 20 MiB is exactly two chunks. A size that divides evenly has no empty chunk at its
             // end, so a third entry is one too many.
             m = good_manifest(2 * kChunkBytes);
             m.files[0].chunks->push_back(m.files[0].chunks->back());
         }, preparing},
        {"a chunk out of place", [](DownloadManifest& m) { (*m.files[0].chunks)[1].index = 0; }, no_digest},
        {"a short digest", [](DownloadManifest& m) { (*m.files[0].chunks)[0].sha256 = "abc"; }, no_digest},
        {"a digest that is not hexadecimal", [](DownloadManifest& m) { (*m.files[0].chunks)[1].sha256 = std::string(64, 'g'); }, no_digest},
    };
    for (const auto& c : cases) {
        // A new manifest for each case keeps one change from reaching the next.
        DownloadManifest m = good_manifest();
        c.change(m);
        EXPECT_EQ(package_rule_failure(m), c.failure) << c.what;
    }
}

TEST(PackageRules, sources_of_the_transfer_and_the_first_statuses)
{
    DownloadManifest m = good_manifest();
    // The manifest names no sources yet, so a single entry for the server stands in.
    EXPECT_EQ(first_source_statuses(m),
              (std::vector<SourceStatus>{{std::nullopt, "Coordinator", "available", "Secure server connection"}}));
    ManifestSource origin;
    origin.kind = "origin";
    origin.label = "Quellmoor server";
    ManifestSource full{"node", "n1", "", 0, "http://h/1", std::nullopt, "g1", "gid", "fid", 0.0};
    ManifestSource no_node{"node", std::nullopt, "Lone", 0, "http://h/2", std::nullopt, "g2", std::nullopt, std::nullopt, std::nullopt};
    ManifestSource relayed{"node", "n3", "Relay", 0, std::nullopt, std::nullopt, "g3", std::nullopt, std::nullopt, 5e6};
    m.sources = std::vector<ManifestSource>{origin, full, no_node, relayed};

    auto list = transfer_source_list(m);
    // Only the server and `full` can deliver chunks here: no_node has no id to report under, and
    // relayed has no direct address.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].label, "Quellmoor server");
    EXPECT_FALSE(list[0].node_id);
    EXPECT_EQ(list[1].label, "Node");
    EXPECT_EQ(list[1].node_id, "n1");
    EXPECT_FALSE(list[1].throughput) << "an observed 0 is no measurement";
    EXPECT_EQ(list[1].file_id, "fid");

    // The statuses follow other rules than the transfer list: the origin is left out, while the
    // node without an id and the relayed one are shown. An empty label stays empty here, though
    // the transfer list replaces it with "Node".
    EXPECT_EQ(first_source_statuses(m), (std::vector<SourceStatus>{
                                            {"n1", "", "available", "Connected directly to this host"},
                                            {std::nullopt, "Lone", "available", "Connected directly to this host"},
                                            {"n3", "Relay", "available", "Connected securely through Quellmoor"},
                                        }));
}

TEST(PackageRules, the_report_names_measured_and_failed_sources)
{
    auto server = server_record();
    server.throughput = 5e6;
    auto quiet = host("quiet");
    auto failed = host("bad");
    failed.failed = true;
    auto busy = host("busy", 9e6);
    busy.delivered_bytes = 1234;
    // `quiet` was neither measured nor failed, so there is nothing to report about it, and the
    // other three keep their order. The delivered bytes are a separate list, which holds only
    // `busy` because the others delivered nothing.
    auto results = source_report_results({server, quiet, failed, busy});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].transport, "proxy");
    EXPECT_FALSE(results[0].node_id);
    EXPECT_TRUE(results[0].ok);
    EXPECT_EQ(results[1].node_id, "bad");
    EXPECT_FALSE(results[1].ok);
    EXPECT_FALSE(results[1].bytes_per_second);
    EXPECT_EQ(results[2].transport, "direct");
    auto delivered = delivered_bytes({server, quiet, failed, busy});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].node_id, "busy");
    EXPECT_EQ(delivered[0].bytes, 1234u);
}

// ---- retries ----------------------------------------------------------------------

TEST(Retries, manifest_failures_final_or_retried)
{
    // Refusals of the member (401) and of access (403) are final, whatever their words.
    EXPECT_TRUE(manifest_failure_is_final(AppError::not_signed_in()));
    EXPECT_TRUE(manifest_failure_is_final(AppError::server("You do not have access to that", 403)));
    EXPECT_TRUE(manifest_failure_is_final(AppError::server("Your session has ended. Sign in again.", 401)));
    // The words resemble a sign-in refusal, but the status is 500, so the failure is not final.
    // Deciding by the message would end a download over a passing server error.
    EXPECT_FALSE(manifest_failure_is_final(AppError::server("You must be signed in", 500)));
    EXPECT_FALSE(manifest_failure_is_final(AppError::server("No access right now")));  // no status
    EXPECT_FALSE(manifest_failure_is_final(AppError::network("error decoding response body")));
    // A server error is retried at a count of 3 and given up at 4. Network and unreachable errors
    // have no such limit, as the count of 1000 shows, so a download outlasts a long loss of
    // connection.
    EXPECT_TRUE(manifest_failure_is_retried(AppError::server("Not found"), 3));
    EXPECT_FALSE(manifest_failure_is_retried(AppError::server("Not found"), 4));
    EXPECT_TRUE(manifest_failure_is_retried(AppError::network("x"), 1000));
    EXPECT_TRUE(manifest_failure_is_retried(AppError::unreachable("x"), 1000));
}

TEST(Retries, a_wait_is_500_ms_doubled_per_doubling_up_to_a_minute)
{
    // A chunk's first retry asks for one doubling (1 s), a manifest's first for none (0.5 s):
    // the runner and the transfer tests read the waits each of them asks for.
    struct Case {
        std::uint32_t doublings;
        long wait_ms;
    };
    // Six doublings give 500 x 64 = 32,000 ms; seven would give 64,000 and are cut to 60,000. The
    // counts from 31 up guard the arithmetic: shifting a 32-bit value by 32 or more is undefined,
    // so the count must be bounded before it is used.
    const Case cases[] = {
        {0, 500},     {1, 1000},   {2, 2000},   {3, 4000},
        {4, 8000},    {5, 16000},  {6, 32000},  {7, 60000},  // 64 s, capped
        {8, 60000},   {31, 60000}, {32, 60000}, {std::numeric_limits<std::uint32_t>::max(), 60000},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_wait(c.doublings).count(), c.wait_ms) << c.doublings;
}

TEST(TokenRenewal, renews_with_ten_minutes_or_half_its_lifetime_left_whichever_is_less)
{
    // The time is passed in as a fixed value, so the cases do not depend on the clock and can sit
    // one millisecond either side of a limit.
    constexpr std::int64_t kNow = 1'800'000'000'000;
    constexpr std::int64_t kMin = 60'000;
    struct Case {
        std::optional<std::int64_t> lifetime;  // none: unknown
        std::optional<std::int64_t> left;      // none: no expiry
        bool renews;
    };
    // The limit is the smaller of ten minutes and half the lifetime, and the time left must be
    // below it. For five minutes the half is 150,000 ms: 150,001 left keeps the token, 149,999
    // renews it. With lifetime and time left both 0, 0 is not below 0, yet the token must be
    // renewed, so expiry counts by itself.
    const Case cases[] = {
        {60 * kMin, 11 * kMin, false},
        {60 * kMin, 10 * kMin - 1, true},
        {20 * kMin, 10 * kMin, false},        // half of it is ten minutes too
        {20 * kMin, 10 * kMin - 1, true},
        {5 * kMin, 4 * kMin, false},          // a short-lived token is not renewed before every chunk
        {5 * kMin, 5 * kMin / 2 + 1, false},
        {5 * kMin, 5 * kMin / 2 - 1, true},
        {std::nullopt, 9 * kMin, true},       // a lifetime not known: the ten minutes alone
        {std::nullopt, 11 * kMin, false},
        {std::nullopt, std::nullopt, false},  // no expiry: never before a request
        {5 * kMin, 0, true},
        {5 * kMin, -kMin, true},              // expired already
        {-kMin, -kMin, true},                 // came expired
        {0, 0, true},
    };
    for (const auto& c : cases) {
        TokenState token;
        token.lifetime_ms = c.lifetime;
        if (c.left) token.expires_ms = kNow + *c.left;
        EXPECT_EQ(token_due_for_renewal(token, kNow), c.renews)
            << "lifetime " << c.lifetime.value_or(-1) << " ms, left " << c.left.value_or(-1) << " ms";
    }
    // The lifetime is what is left when the token arrives, so it has to be taken then; computed
    // later it would shrink along with the time left. Without an expiry it stays unknown.
    EXPECT_EQ(token_lifetime_ms(kNow + 5 * kMin, kNow), 5 * kMin);
    EXPECT_EQ(token_lifetime_ms(std::nullopt, kNow), std::nullopt);
}

// ---- answers of the download endpoints ----------------------------------------------

TEST(EntryEnd, the_final_status_follows_the_outcome_and_the_flags_raised)
{
    using S = DownloadStatus;
    // The flags stand in the order cancel, pause, delete_files. A pause raises cancel as well, so
    // pause has to be looked at first or each pause would end as a cancel.
    const EndFlags none{}, cancel{true, false, false}, pause{true, true, false}, cancel_delete{true, false, true},
        delete_only{false, false, true};
    // Completed needs a finished transfer and no flag at all. A transfer that paused itself or
    // failed keeps its own status and message even when cancel is raised. Asking for the files to
    // be deleted counts as a cancel, with or without the cancel flag.
    struct Case {
        TransferOutcome outcome;
        EndFlags flags;
        Ending ending;
    } cases[] = {
        {TransferOutcome::completed(), none, {S::Completed, std::nullopt, false}},
        // A stop that answered true wins over a transfer that finished anyway.
        {TransferOutcome::completed(), cancel, {S::Canceled, std::nullopt, false}},
        {TransferOutcome::completed(), pause, {S::Paused, std::nullopt, false}},
        {TransferOutcome::completed(), cancel_delete, {S::Canceled, std::nullopt, true}},
        {TransferOutcome::completed(), delete_only, {S::Canceled, std::nullopt, true}},
        {TransferOutcome::stopped(), none, {S::Canceled, std::nullopt, false}},
        {TransferOutcome::stopped(), pause, {S::Paused, std::nullopt, false}},
        {TransferOutcome::stopped(), cancel_delete, {S::Canceled, std::nullopt, true}},
        {TransferOutcome::paused("Quota used up."), cancel, {S::Paused, "Quota used up.", false}},
        {TransferOutcome::failed(AppError::message("Broken")), cancel, {S::Failed, "Broken", false}},
    };
    for (const auto& c : cases) {
        Ending e = decide_ending(c.outcome, c.flags);
        EXPECT_EQ(e, c.ending) << static_cast<int>(c.outcome.kind) << " " << c.flags.cancel << c.flags.pause
                               << c.flags.delete_files << " -> " << download_status_name(e.status);
    }
}

TEST(ChunkAnswers, error_envelopes_in_their_forms)
{
    using api::ErrorEnvelope;
    using api::read_error_envelope;
    EXPECT_EQ(read_error_envelope(R"({"error":{"message":"m","code":"c","x":1}})"), (ErrorEnvelope{"c", "m"}));
    // In the array form the outer array holds the error, and the inner one the code and then the
    // message.
    EXPECT_EQ(read_error_envelope(R"([["c",null]])"), (ErrorEnvelope{"c", std::nullopt}));
    // With a single item the item is the message, not the code.
    EXPECT_EQ(read_error_envelope(R"({"error":["only a message"]})"), (ErrorEnvelope{std::nullopt, "only a message"}));
    // An envelope with neither code nor message is still an envelope, unlike the refused texts
    // below, which give no value.
    EXPECT_EQ(read_error_envelope(R"({"error":{}})"), (ErrorEnvelope{}));
    // A code of the wrong type is dropped by itself, so the message still reaches the user.
    EXPECT_EQ(read_error_envelope(R"({"error":{"code":5,"message":"m"}})"), (ErrorEnvelope{std::nullopt, "m"}));
    // A repeated key makes the whole envelope unreadable, since either value could be the one
    // meant.
    EXPECT_FALSE(read_error_envelope(R"({"error":{"code":"a","code":"b"}})"));
    EXPECT_FALSE(read_error_envelope(R"({"Error":{}})"));
    EXPECT_FALSE(read_error_envelope(R"({"error":"denied"})"));
    EXPECT_FALSE(read_error_envelope(R"({"error":["a","b","c"]})"));
    EXPECT_FALSE(read_error_envelope("<html>"));
}

TEST(ChunkAnswers, codes_decide_before_statuses)
{
    using K = ChunkAnswer;
    // A known code overrides the status: quota_exceeded turns a 429 from a retry into a stop for
    // quota, and token_expired turns a 401 from a failure into an expired token. Other codes, such
    // as token_invalid, leave the decision to the status. The message comes from the envelope when
    // it has one, otherwise from a text chosen by status.
    struct Case {
        long status;
        const char* body;
        ServerRefusal expected;
    } cases[] = {
        {429, R"({"error":{"code":"quota_exceeded","message":"Daily limit reached"}})", {K::QuotaExceeded, "Daily limit reached"}},
        {500, R"({"error":{"code":"quota_exceeded"}})", {K::QuotaExceeded, "Server returned 500"}},
        {401, R"({"error":{"code":"token_expired","message":"old"}})", {K::TokenExpired, "old"}},
        {416, "", {K::Changed, "Server returned 416"}},
        {429, "", {K::Retry, "Server returned 429"}},
        {503, R"({"error":{"message":"busy"}})", {K::Retry, "busy"}},
        {401, "", {K::Failed, "Not signed in"}},
        {403, "", {K::Failed, "You do not have access to that"}},
        {404, "", {K::Failed, "Not found"}},
        {410, "", {K::Failed, "No longer available on the server"}},
        {418, "", {K::Failed, "Server returned 418"}},
        {403, R"({"error":{"code":"token_invalid","message":"That download link is for another game."}})",
         {K::Failed, "That download link is for another game."}},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_error_answer(c.status, c.body), c.expected) << c.status << " " << c.body;
}

TEST(ChunkAnswers, classes_by_status_and_source)
{
    EXPECT_EQ(classify_chunk_answer(false, 200, true), ChunkAnswer::Accepted);
    // The same 200 from the server is taken or counts as a changed file depending on the last
    // argument; from a host, the next line accepts it even when that argument is false.
    EXPECT_EQ(classify_chunk_answer(false, 200, false), ChunkAnswer::Changed);
    EXPECT_EQ(classify_chunk_answer(true, 200, false), ChunkAnswer::Accepted);
    EXPECT_EQ(classify_chunk_answer(false, 206, false), ChunkAnswer::Accepted);
    EXPECT_EQ(classify_chunk_answer(false, 404, false), ChunkAnswer::ErrorAnswer);
    // A host's 404 says nothing about the package itself, so the chunk is tried again, while the
    // same status from the server is an error answer.
    EXPECT_EQ(classify_chunk_answer(true, 404, false), ChunkAnswer::Retry);
    // The grant is percent-encoded because a bare + in a query is commonly read as a space, which
    // would alter the grant.
    EXPECT_EQ(direct_chunk_url("http://h/c?x=1", 7, "a+b/="), "http://h/c?x=1?index=7&grant=a%2Bb%2F%3D");
    // Both ends of an HTTP range are inclusive, so the second chunk ends at 20,971,519 and not at
    // 20,971,520, which already belongs to the third.
    EXPECT_EQ(range_header(kChunkBytes, 2 * kChunkBytes - 1), "bytes=10485760-20971519");
    // A tab is allowed in a recorded tag, but bytes outside ASCII and an empty tag are not.
    EXPECT_TRUE(is_recordable_etag("\"abc\"\tW/"));
    EXPECT_FALSE(is_recordable_etag("\"caf\xc3\xa9\""));
    EXPECT_FALSE(is_recordable_etag(""));
    // Only a strong tag can match an If-Range.
    struct {
        const char* tag;
        bool strong;
    } tags[] = {{"\"abc\"", true}, {"W/\"abc\"", false}, {"w/\"abc\"", false}, {"W/", false},
                {"\"W/abc\"", true}, {"", false}, {"\"caf\xc3\xa9\"", false}};
    // The weak mark counts only as a prefix, in either case: inside the quotes W/ is part of the
    // tag, which stays strong. An empty tag and one with bytes outside ASCII are not strong
    // either.
    for (const auto& t : tags) EXPECT_EQ(is_strong_etag(t.tag), t.strong) << t.tag;
}

}  // namespace
