#pragma once
// Which source serves the next chunk: a smooth weighted round-robin over the sources
// without the failed mark, in which faster sources get more chunks.

#include "download/engine/transfer_state.h"

#include <cstddef>
#include <vector>

namespace qm {

// The measured throughput, but at least 1.0; 8,000,000 for a source not yet measured.
double source_weight(const TransferSource& source);

// Picks the source for one attempt and moves the running weights on: every usable
// source gains its weight, the one with the largest running weight wins (the later
// one among equals) and loses the total. Failed sources take no part. The caller
// holds the list's lock. Answers the index of the chosen record.
std::size_t choose_source(std::vector<TransferSource>& sources);

}  // namespace qm
