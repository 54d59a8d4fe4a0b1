#pragma once
// The small programs of the client's own that it starts (quellmoor-keeper, quellmoor-open):
// installed beside the client's program; a test build also finds them where the build tree
// made them, since its tests run from other folders.

#include "common/result.h"

#include <filesystem>
#include <string>

namespace qm::platform {

// The program called `name` beside the client, or the build tree's, or the sentence that
// says `what` (what the program does) is missing.
Result<std::filesystem::path> own_program(const std::string& name, const std::string& what);

}  // namespace qm::platform
