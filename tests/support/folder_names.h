#pragma once
// The names in a folder, sorted, for tests that check what a step left behind.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::testing {

inline std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qm::testing
