#pragma once
// Ids inside request paths: each one stays a single path segment, whatever it holds.

#include "common/result.h"

#include <string>
#include <string_view>

namespace qm::api {

// The id percent-encoded as one path segment, so "../auth/x" or "a?b" cannot reach
// another endpoint. An empty id, "." and ".." are refused: every URL parser folds them
// into the path around them, encoded or not.
Result<std::string> path_segment(std::string_view id);

}  // namespace qm::api
