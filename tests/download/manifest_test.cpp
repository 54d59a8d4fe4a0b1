// The manifest and source records as the server sends them, and the report as we send it.
#include "api/manifest.h"
#include "api/paths.h"
#include "api/sources.h"
#include "common/encoding.h"
#include "download/sources/probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace qm;

namespace {

// What the HTTP layer does with a 2xx body before the record reader sees it.
Result<DownloadManifest> read_manifest_text(const std::string& text)
{
    // Text that does not parse ends here with the parser's error, so a refusal in the tests below
    // can come from the parser or from the record reader. They ask only whether the two together
    // refuse.
    auto value = parse_json_strict(text);
    if (!value.ok()) return value.error();
    return api::read_download_manifest(*value);
}

// A whole manifest with `edit` applied to its JSON.
std::string manifest_with(const std::function<void(json&)>& edit)
{
    // The edit gets the JSON tree rather than a typed record, so a case can erase a key or give it
    // a value of the wrong type. The one source carries no label, priority or URLs, which lets the
    // tests of defaults use it unedited.
    json m = {
        {"gameId", "g-1"},
        {"title", "One"},
        {"kind", "archive"},
        {"totalBytes", 5},
        {"files", json::array({{{"id", "f-1"}, {"path", "One.zip"}, {"sizeBytes", 5}}})},
        {"token", "dlt"},
        {"sources", json::array({{{"kind", "node"}, {"nodeId", "n"}}})},
    };
    edit(m);
    return m.dump();
}

const std::string kBase = manifest_with([](json&) {});

}  // namespace

TEST(ManifestReader, reads_absent_optional_fields_as_their_defaults)
{
    // With "sources" erased, the optional stays empty. The null below gives the same result, while
    // an empty array gives a present, empty list, so code that merges these states loses the
    // difference between no list and a list of none.
    auto m = read_manifest_text(manifest_with([](json& m) { m.erase("sources"); }));
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_FALSE(m->sources.has_value());
    EXPECT_TRUE(m->origin_available);
    EXPECT_FALSE(m->expires_at || m->chunk_bytes || m->files[0].sha256 || m->files[0].chunks);

    auto null_sources = read_manifest_text(manifest_with([](json& m) { m["sources"] = nullptr; }));
    ASSERT_TRUE(null_sources.ok());
    EXPECT_FALSE(null_sources->sources.has_value());
    auto empty_sources = read_manifest_text(manifest_with([](json& m) { m["sources"] = json::array(); }));
    ASSERT_TRUE(empty_sources.ok());
    ASSERT_TRUE(empty_sources->sources.has_value());
    EXPECT_TRUE(empty_sources->sources->empty());

    auto base = read_manifest_text(kBase);
    ASSERT_TRUE(base.ok());
    // This refers into `base`, which has to outlive it.
    const ManifestSource& s = base->sources->at(0);
    EXPECT_EQ(s.label, "");
    EXPECT_EQ(s.priority, 0);
    EXPECT_FALSE(s.grant || s.probe_url || s.direct_url || s.observed_bytes_per_second);
}

TEST(ManifestReader, takes_values_as_they_stand)
{
    auto m = read_manifest_text(manifest_with([](json& m) {
        m["sources"][0]["priority"] = -3;
        // Written as an integer but read into a floating-point field. Priority goes the other way:
        // 1.5 is refused for it in the test below.
        m["sources"][0]["observedBytesPerSecond"] = 5000000;
        m["extra"] = {{"nested", json::array({1, {{"deep", true}}})}};
        m["title"] = "  spaced  ";
        m["chunkBytes"] = 10485760;
    }));
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->sources->at(0).priority, -3);
    ASSERT_TRUE(m->sources->at(0).observed_bytes_per_second.has_value());
    EXPECT_EQ(*m->sources->at(0).observed_bytes_per_second, 5000000.0);
    EXPECT_EQ(m->title, "  spaced  ");
    EXPECT_EQ(m->chunk_bytes, 10485760u);
}

TEST(ManifestReader, refuses_the_whole_manifest_for_one_bad_value_anywhere)
{
    struct Case {
        const char* what;
        std::string text;
    };
    auto edited = [](std::function<void(json&)> f) { return manifest_with(f); };
    // Each edited case spoils one thing in a manifest that otherwise reads. Absent and null are
    // not the same here: originAvailable may be missing but not null. 1.0 and 1e3 are whole in
    // value, yet refused for a byte count because they are written as floating-point numbers. The
    // cases with a key given twice are raw text, since a json object holds one value per key and
    // could not express them.
    const Case cases[] = {
        {"originAvailable null", edited([](json& m) { m["originAvailable"] = nullptr; })},
        {"label null", edited([](json& m) { m["sources"][0]["label"] = nullptr; })},
        {"priority 1.5", edited([](json& m) { m["sources"][0]["priority"] = 1.5; })},
        {"totalBytes -1", edited([](json& m) { m["totalBytes"] = -1; })},
        {"totalBytes 1.0", R"({"gameId":"g","title":"t","kind":"archive","totalBytes":1.0,"files":[],"token":"x"})"},
        {"totalBytes 1e3", R"({"gameId":"g","title":"t","kind":"archive","totalBytes":1e3,"files":[],"token":"x"})"},
        {"totalBytes as text", edited([](json& m) { m["totalBytes"] = "5"; })},
        {"files null", edited([](json& m) { m["files"] = nullptr; })},
        {"files absent", edited([](json& m) { m.erase("files"); })},
        {"token absent", edited([](json& m) { m.erase("token"); })},
        {"gameId null", edited([](json& m) { m["gameId"] = nullptr; })},
        {"kind of a source absent", edited([](json& m) { m["sources"][0].erase("kind"); })},
        {"chunk without sha256", edited([](json& m) { m["files"][0]["chunks"] = json::array({{{"index", 0}, {"sizeBytes", 5}}}); })},
        {"chunk index negative", edited([](json& m) {
             // Digest and size are present and well formed, so the sign of the index is the one
             // thing left to refuse.
             m["files"][0]["chunks"] = json::array({{{"index", -1}, {"sha256", "ab"}, {"sizeBytes", 5}}});
         })},
        {"file as three values", edited([](json& m) { m["files"] = json::array({json::array({"f", "p", 5})}); })},
        {"file with six values", edited([](json& m) { m["files"] = json::array({json::array({"f", "p", 5, nullptr, nullptr, 1})}); })},
        {"manifest as five values", R"(["g","t","archive",5,[]])"},
        {"title twice", R"({"gameId":"g","title":"t","title":"u","kind":"archive","totalBytes":5,"files":[],"token":"x"})"},
        {"a file's path twice", R"({"gameId":"g","title":"t","kind":"archive","totalBytes":5,"token":"x",)"
                                R"("files":[{"id":"f","path":"a","path":"a","sizeBytes":5}]})"},
        {"a source's label twice", R"({"gameId":"g","title":"t","kind":"archive","totalBytes":5,"files":[],"token":"x",)"
                                   R"("sources":[{"kind":"node","label":"a","label":"b"}]})"},
        {"a second value after it", kBase + " {}"},
        {"a number", "5"},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_manifest_text(c.text).ok()) << c.what;
}

TEST(ManifestReader, skips_keys_it_does_not_know_however_often_they_come)
{
    // Repeated unknown keys stand at the top level and in a file, a chunk and a source, and once
    // inside an unknown object. Only keys the reader knows may not come twice, so the check for
    // repeats has to look at the name first.
    const std::string text =
        R"({"gameId":"g","note":1,"title":"t","kind":"archive","totalBytes":5,"note":{"n":[1]},"token":"x",)"
        R"("files":[{"id":"f","path":"a","sizeBytes":5,"x":1,"x":2,)"
        R"("chunks":[{"index":0,"sha256":"ab","sizeBytes":5,"y":null,"y":true}]}],)"
        R"("sources":[{"kind":"node","hint":"a","hint":"b","label":"L"}],"extra":{"k":1,"k":2}})";
    auto m = read_manifest_text(text);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->title, "t");
    EXPECT_EQ(m->files.at(0).chunks, (std::vector<ChunkRef>{{0, "ab", 5}}));
    EXPECT_EQ(m->sources->at(0).label, "L");
}

TEST(ManifestReader, reads_the_array_forms_by_position)
{
    // The positions are game id, title, kind, total bytes, files, token, then the optional tail. A
    // file is id, path, size, digest, chunks, and a chunk is index, digest, size. The first file
    // stops after four values and the manifest after six; what is left off the end reads as
    // absent.
    auto m = read_manifest_text(
        R"(["g","t","folder",7,[["f","a/b",7,null],["f2","c",0,"aa",[[0,"cd",7]]]],"tok"])");
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->kind, "folder");
    EXPECT_EQ(m->token, "tok");
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_FALSE(m->files[0].sha256 || m->files[0].chunks);
    EXPECT_EQ(m->files[1].chunks, (std::vector<ChunkRef>{{0, "cd", 7}}));
    EXPECT_FALSE(m->sources.has_value());

    auto source = api::read_manifest_source(json::parse(R"(["node"])"));
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(source->kind, "node");
    EXPECT_EQ(source->label, "");
}

TEST(SourceRecords, read_sources_and_tokens_with_the_same_tolerance)
{
    auto none = api::read_game_sources(json::object());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, GameSources{});
    // A null list is refused here, although the manifest reader takes null for its own "sources".
    // A missing list is fine in both.
    EXPECT_FALSE(api::read_game_sources(json{{"fileId", "f"}, {"sources", nullptr}}).ok());
    auto listed = api::read_game_sources(json::parse(R"(["f",[{"kind":"origin"}]])"));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->file_id, "f");
    EXPECT_EQ(listed->sources.size(), 1u);
    EXPECT_FALSE(api::read_game_sources(json::parse(R"(["f",[],1])")).ok());

    // The keys come in another order than the record's fields, and "x" is unknown; neither matters
    // in the object form.
    auto token = api::read_issued_download_token(json{{"expiresAt", "2026-01-01T00:00:00Z"}, {"token", "t"}, {"x", 1}});
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(*token, (IssuedDownloadToken{"t", "2026-01-01T00:00:00Z"}));
    // Both fields are missing and the message names `token`, so the order in which the fields are
    // checked shows in the text.
    auto missing = api::read_issued_download_token(json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "missing field `token`");
    EXPECT_FALSE(api::read_issued_download_token(json::array({"t"})).ok());
}

TEST(SourceReport, is_written_with_keys_in_byte_order_and_detail_only_when_there_is_one)
{
    std::vector<SourceReportResult> results{
        {std::nullopt, "proxy", 12.5, 1000.0, true, std::nullopt},
        {std::string("node-a"), "direct", std::nullopt, std::nullopt, false, std::string("refused with HTTP 404")},
    };
    // The largest 64-bit count has to be written as an integer. Passed through a double it would
    // be rounded up to 18446744073709551616.
    std::vector<DeliveredBytes> delivered{{"node-a", 18446744073709551615ull}};
    // Only an absent detail drops its key; absent node id, latency and speed are written as null.
    // The comparison is on text, so key order and the ".0" of 1000.0 count too.
    EXPECT_EQ(to_compact_json(api::source_report_body(results, delivered)),
              R"({"delivered":[{"bytes":18446744073709551615,"nodeId":"node-a"}],"results":[)"
              R"({"bytesPerSecond":1000.0,"latencyMs":12.5,"nodeId":null,"ok":true,"transport":"proxy"},)"
              R"({"bytesPerSecond":null,"detail":"refused with HTTP 404","latencyMs":null,"nodeId":"node-a","ok":false,"transport":"direct"}]})");
}

TEST(ProbeResults, answer_detail_null_and_report_without_it)
{
    // The speed is NaN, which JSON cannot express. It has to come out as null here, and as an
    // absent value in the report record below.
    ProbeResult server{std::nullopt, "Quellmoor server", false, true, 3.0, std::nan(""), std::nullopt};
    EXPECT_EQ(probe_result_json(server), ordered_json::parse(R"({"node_id":null,"label":"Quellmoor server","direct":false,)"
                                                     R"("ok":true,"latency_ms":3.0,"bytes_per_second":null,"detail":null})"));
    SourceReportResult reported = source_report_result(server);
    EXPECT_EQ(reported.transport, "proxy");
    EXPECT_FALSE(reported.node_id || reported.bytes_per_second || reported.detail);
    ProbeResult node{std::string("n"), "Node", true, false, std::nullopt, std::nullopt, std::string("timed out")};
    EXPECT_EQ(source_report_result(node).transport, "direct");
}

TEST(TransferErrors, are_worded_by_their_strongest_cause)
{
    // With both flags set the first one decides, so a timeout is named before a failure to
    // connect.
    EXPECT_EQ(classify_transfer_error({true, true, ""}), "timed out");
    EXPECT_EQ(classify_transfer_error({false, true, ""}), "could not be reached");
    EXPECT_EQ(classify_transfer_error({false, false, ""}), "the connection failed");
}

TEST(Encoding, percent_encodes_query_values_and_path_segments)
{
    struct Case {
        std::string in, out;
    };
    // A "+" has to be escaped because form decoding turns it into a space. Text beyond ASCII is
    // encoded byte by byte, so the two bytes of one letter give two escapes, and the unreserved
    // characters pass unchanged.
    const Case cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"a/b", "a%2Fb"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a?b#c", "a%3Fb%23c"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;

    // The slashes are escaped, so the whole text stays one segment and cannot climb out of its
    // place in the URL. Dots are not escaped, which is why "." and ".." have to be refused below:
    // URL handling would fold them away.
    EXPECT_EQ(*api::path_segment("../auth/x"), "..%2Fauth%2Fx");
    EXPECT_EQ(*api::path_segment("g-1"), "g-1");
    for (const char* folded : {"", ".", ".."}) EXPECT_FALSE(api::path_segment(folded).ok()) << folded;
}
