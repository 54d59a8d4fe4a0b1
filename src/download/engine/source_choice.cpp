#include "download/engine/source_choice.h"

#include <algorithm>

namespace qm {

double source_weight(const TransferSource& source)
{
    if (!source.throughput) return 8'000'000.0;
    return std::max(*source.throughput, 1.0);
}

std::size_t choose_source(std::vector<TransferSource>& sources)
{
    double total = 0;
    for (auto& s : sources) {
        if (s.failed) continue;
        double w = source_weight(s);
        total += w;
        s.running_weight += w;
    }
    std::size_t chosen = sources.size();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].failed) continue;
        if (chosen == sources.size() || sources[i].running_weight >= sources[chosen].running_weight) chosen = i;
    }
    // The server's record never carries the failed mark, so there is always a choice;
    // an all-failed list still answers its first record, which goes through the server.
    if (chosen == sources.size()) return 0;
    sources[chosen].running_weight -= total;
    return chosen;
}

}  // namespace qm
