/*
 * Keeps the transfer's source records in step with the results of its chunk attempts. An attempt
 * starts with choose_chunk_source and afterwards reports through note_delivery or
 * note_host_failure, whose changes to throughput and the failed mark steer later choices. The
 * records are shared by concurrent attempts and guarded by the list's lock, which is not held
 * during the request to the server.
 */
#include "download/engine/source_records.h"

#include "api/sources.h"
#include "download/engine/source_choice.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace qm {

namespace {

using namespace std::chrono_literals;

Task<void> refresh_sources(TransferSources& s, const ApiClient& client, TransferClock& clock)
{
    {
        // The time is checked and set under one lock before the request goes out, so attempts that
        // fail together cause one request.
        auto last = co_await s.last_refresh.lock();
        SteadyTime now = clock.now();
        if (*last && now - **last < 60s) co_return;
        *last = now;  // a failed request counts as a refresh too
    }
    auto listed = co_await api::fetch_game_sources(client, s.game_id);
    if (!listed.ok()) co_return;
    auto list = co_await s.list.lock();
    for (const auto& src : listed->sources) {
        // An address is of use only with its grant, so incomplete answers are skipped. Hosts that
        // have no record yet are not added.
        if (!src.node_id || !src.direct_url || !src.grant) continue;
        for (auto& rec : *list) {
            if (rec.node_id != src.node_id) continue;
            rec.direct_url = src.direct_url;
            rec.grant = src.grant;
            rec.game_id = src.game_id;
            rec.file_id = src.file_id;
            // A fresh address gives the host a new start, even one already marked failed.
            rec.failures = 0;
            rec.failed = false;
        }
    }
}

}  // namespace

Task<ChosenSource> choose_chunk_source(TransferSources& sources)
{
    auto list = co_await sources.list.lock();
    ChosenSource c;
    if (list->empty()) co_return c;
    // choose_source moves the running weights, so each call counts as a turn whether or not the
    // attempt succeeds. The fields are copied out before the lock goes.
    const TransferSource& s = (*list)[choose_source(*list)];
    if (s.is_direct_host()) {
        c.direct = true;
        c.node_id = s.node_id;
        c.direct_url = *s.direct_url;
        c.grant = *s.grant;
    }
    co_return c;
}

Task<void> note_host_failure(TransferSources& sources, const ApiClient& client, TransferClock& clock,
                             const std::string& node_id, std::string_view reason)
{
    bool refresh = true;
    {
        auto list = co_await sources.list.lock();
        auto rec = std::find_if(list->begin(), list->end(), [&](const TransferSource& s) { return s.node_id == node_id; });
        if (rec != list->end() && rec->direct_url) {
            if (rec->failures < std::numeric_limits<std::uint32_t>::max()) ++rec->failures;
            // The count reaches 2 only if neither a delivery nor a refreshed address has reset it
            // in between.
            if (rec->failures >= 2) {
                refresh = false;
                rec->failed = true;
                std::string line = "quellmoor: " + rec->label + " is not answering directly (" + std::string(reason) +
                                   "); using the server for the rest of this download\n";
                std::fputs(line.c_str(), stderr);
            }
        }
    }
    // Called after the lock is released, because refresh_sources takes the same lock.
    if (refresh) co_await refresh_sources(sources, client, clock);
}

Task<void> note_delivery(TransferSources& sources, const ChosenSource& source, std::uint64_t bytes, double seconds)
{
    if (!(seconds > 0)) co_return;
    double sample = static_cast<double>(bytes) / seconds;
    auto list = co_await sources.list.lock();
    auto rec = std::find_if(list->begin(), list->end(), [&](const TransferSource& s) {
        return source.direct ? s.node_id == source.node_id : !s.node_id.has_value();
    });
    if (rec == list->end()) co_return;
    rec->failures = 0;
    rec->delivered_bytes += bytes;
    // The first sample is taken whole. After that, a throughput of 10,000,000 and a sample of
    // 20,000,000 give 11,000,000, so one odd chunk shifts the weights little.
    rec->throughput = rec->throughput ? 0.9 * *rec->throughput + 0.1 * sample : sample;
}

}  // namespace qm
