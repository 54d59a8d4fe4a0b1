/*
 * Checks how folder reports from a scan are thinned out before they reach the event sink. The
 * tests pass in a clock that reads a local variable, so they move time by hand and never sleep.
 * Each report carries a folder and a running count, and the recorded events show which reports got
 * through.
 */
#include "lib/scan_progress.h"

#include "platform/shell/events.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

TEST(ScanProgress, tells_the_first_folder_at_once_and_then_at_most_one_per_interval)
{
    shell::RecordingEventSink sink;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ScanProgressEvents events(sink, 100ms, [&now] { return now; });

    struct Step {
        std::chrono::milliseconds later;
        const char* folder;
        bool sent;
    };
    // The interval runs from the last event sent, not from the last folder reached. Alpha and beta
    // come 10 and 99 ms after "/games" and are dropped; Gamma comes at exactly 100 ms and is sent.
    const std::vector<Step> steps{
        {0ms, "/games", true},           // the first one, at once
        {10ms, "/games/Alpha", false},   // 10 ms after the one sent
        {89ms, "/games/beta", false},    // 99 ms after
        {1ms, "/games/Gamma", true},     // 100 ms after
        {250ms, "/games/Delta", true},   // a long walk: sent as soon as it is over
        {99ms, "/games/Epsilon", false},
    };
    std::vector<nlohmann::json> expected;
    // Goes up for dropped folders too, so Gamma is sent with 4 and Delta with 5.
    std::uint64_t count = 0;
    for (const auto& step : steps) {
        now += step.later;
        events.reached(step.folder, ++count);
        if (step.sent) expected.push_back({{"folder", step.folder}, {"folders", count}});
    }
    std::vector<nlohmann::json> sent;
    for (const auto& [name, payload] : sink.events()) {
        EXPECT_EQ(name, "scan://progress");
        sent.push_back(payload);
    }
    // Comparing the whole lists catches an event too many as well as one missing or out of order.
    EXPECT_EQ(sent, expected);
}

TEST(ScanProgress, a_folder_name_that_is_not_text_is_left_out_and_the_next_one_carries_the_count)
{
    shell::RecordingEventSink sink;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ScanProgressEvents events(sink, 100ms, [&now] { return now; });
    // The bytes ff and fe never occur in UTF-8, so this name cannot go into a JSON string.
    events.reached("/games/\xff\xfe", 1);
    // The clock has not moved since the call before. That this folder is sent at once shows that
    // the one left out did not start an interval.
    events.reached("/games/Alpha", 2);
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].second, (nlohmann::json{{"folder", "/games/Alpha"}, {"folders", 2}}));
}
