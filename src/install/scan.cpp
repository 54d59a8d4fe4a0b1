// The folder scans.

#include "install/scan.h"

#include "common/text.h"
#include "install/path_text.h"
#include "install/survey.h"
#include "install/text_rules.h"
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace qm {

namespace {

using detail::FolderSurvey;

constexpr std::array<std::string_view, 9> kSkippedNames{
    "$recycle.bin", "system volume information", "windows", "program files", "program files (x86)",
    "programdata",  "appdata",                   "node_modules", ".git",
};

bool is_folder(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A direct sub-folder that is never a candidate of its own.
bool is_skipped(const std::string& name_text)
{
    std::string lowered = detail::lower_full(name_text);
    if (!lowered.empty() && lowered.front() == '.') return true;
    return std::find(kSkippedNames.begin(), kSkippedNames.end(), lowered) != kSkippedNames.end();
}

std::optional<ScanCandidate> candidate_of(const fs::path& folder, std::string name, const FolderSurvey& survey)
{
    std::uint64_t count = survey.executables();
    if (count == 0) return std::nullopt;
    auto executable = detail::choose_main_executable(survey.candidates, name);
    return ScanCandidate{folder, std::move(name), survey.size, std::move(executable), count};
}

// Candidates without repeats under path equality. Paths equal by that rule end in the
// same component up to ASCII letter case (a drive letter may differ in case), so that is
// the bucket; the rule itself decides inside it.
class SeenPaths {
public:
    bool insert(const fs::path& p)
    {
        auto& bucket = m_buckets[bucket_key(p.native())];
        for (const auto* q : bucket)
            if (same_path(q->native(), p.native())) return false;
        m_kept.push_back(p);
        bucket.push_back(&m_kept.back());
        return true;
    }

private:
    static std::string bucket_key(std::string_view s)
    {
        std::string_view last;
        std::size_t start = 0;
        while (start <= s.size()) {
            std::size_t end = s.find_first_of("/\\", start);
            if (end == std::string_view::npos) end = s.size();
            auto part = s.substr(start, end - start);
            if (!part.empty() && part != ".") last = part;
            start = end + 1;
        }
        return ascii_lower(last);
    }

    std::deque<fs::path> m_kept;
    std::unordered_map<std::string, std::vector<const fs::path*>> m_buckets;
};

std::vector<ScanCandidate> without_repeats(std::vector<ScanCandidate> list)
{
    SeenPaths seen;
    std::vector<ScanCandidate> out;
    out.reserve(list.size());
    for (auto& c : list)
        if (seen.insert(c.path)) out.push_back(std::move(c));
    return out;
}

void sort_by_name(std::vector<ScanCandidate>& list)
{
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(detail::lower_full(list[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScanCandidate> sorted;
    sorted.reserve(list.size());
    for (auto& [key, i] : keys) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

// Counts the folders a scan reaches and tells its progress of each.
struct Reach {
    const ScanProgress* progress = nullptr;
    std::uint64_t folders = 0;

    void operator()(const fs::path& folder)
    {
        if (progress && *progress) (*progress)(folder, ++folders);
    }
};

// One root's candidates in the order found: the root itself, then its sub-folders in
// listing order. The root's walk surveys each sub-folder once and reuses that for it.
void scan_root(const fs::path& root, const std::vector<fs::path>& libraries, std::vector<ScanCandidate>& out,
               Reach& reach)
{
    if (!is_folder(root)) return;
    reach(root);
    auto root_name = last_component(root);
    // A library folder holds games and is never one: deleting that "game" would delete them all.
    const bool root_offered = root_name && std::none_of(libraries.begin(), libraries.end(), [&](const fs::path& l) {
        return same_path(l.native(), root.native());
    });
    std::vector<ScanCandidate> subs;
    detail::SubFolderHook hook = [&](const std::string& name, const fs::path& path, const FolderSurvey* own) {
        std::string text = display_text(name);
        if (is_skipped(text)) return;
        if (!own) reach(path);  // a linked folder: walked only now, by evaluate_folder
        auto c = own ? candidate_of(path, std::move(text), *own) : evaluate_folder(path);
        if (c) subs.push_back(std::move(*c));
    };
    // A root that is not offered (one without a name, a library folder) needs no figures of
    // its own, so the folders that are skipped anyway need not be walked. The question is
    // asked before each sub-folder's walk, which is when its progress is told.
    const bool reporting = reach.progress && *reach.progress;
    std::function<bool(const std::string&)> skip_walk;
    if (!root_offered || reporting)
        skip_walk = [&](const std::string& name) {
            if (!root_offered && is_skipped(display_text(name))) return true;
            reach(root / name);
            return false;
        };
    FolderSurvey whole = detail::survey_folder(root, hook, skip_walk);
    if (root_offered)
        if (auto c = candidate_of(root, display_text(*root_name), whole)) out.push_back(std::move(*c));
    for (auto& c : subs) out.push_back(std::move(c));
}

Result<ordered_json> candidate_json(const ScanCandidate& c)
{
    if (!is_valid_utf8(c.path.native()) || (c.executable && !is_valid_utf8(c.executable->native())))
        return AppError::message("path contains invalid UTF-8 characters");
    return ordered_json{{"path", c.path.native()},
                        {"name", c.name},
                        {"sizeBytes", c.size_bytes},
                        {"executable", c.executable ? ordered_json(c.executable->native()) : ordered_json(nullptr)},
                        {"executableCount", c.executable_count}};
}

}  // namespace

std::optional<ScanCandidate> evaluate_folder(const fs::path& folder)
{
    auto name = last_component(folder);
    if (!name) return std::nullopt;
    return candidate_of(folder, display_text(*name), detail::survey_folder(folder));
}

std::vector<ScanCandidate> scan_roots(const std::vector<fs::path>& roots, const std::vector<fs::path>& libraries)
{
    std::vector<ScanCandidate> found;
    Reach silent;
    for (const auto& root : roots) scan_root(root, libraries, found, silent);
    auto list = without_repeats(std::move(found));
    sort_by_name(list);
    return list;
}

ImportScanResult scan_for_import(const std::vector<fs::path>& roots, const ScanProgress& progress,
                                 const std::vector<fs::path>& libraries)
{
    ImportScanResult result;
    std::vector<ScanCandidate> combined;
    Reach reach{&progress};
    for (const auto& root : roots) {
        std::vector<ScanCandidate> found;
        scan_root(root, libraries, found, reach);
        auto list = without_repeats(std::move(found));
        sort_by_name(list);
        result.roots.push_back({root, is_folder(root), list.size()});
        for (auto& c : list) combined.push_back(std::move(c));
    }
    result.candidates = without_repeats(std::move(combined));
    sort_by_name(result.candidates);
    return result;
}

Result<ordered_json> scan_candidates_json(const std::vector<ScanCandidate>& candidates)
{
    ordered_json list = ordered_json::array();
    for (const auto& c : candidates) {
        QM_TRY(auto one, candidate_json(c));
        list.push_back(std::move(one));
    }
    return list;
}

Result<ordered_json> import_scan_json(const ImportScanResult& result)
{
    ordered_json roots = ordered_json::array();
    for (const auto& r : result.roots) {
        if (!is_valid_utf8(r.path.native())) return AppError::message("path contains invalid UTF-8 characters");
        roots.push_back(ordered_json{{"path", r.path.native()}, {"exists", r.exists}, {"found", r.found}});
    }
    QM_TRY(auto candidates, scan_candidates_json(result.candidates));
    return ordered_json{{"roots", std::move(roots)}, {"candidates", std::move(candidates)}};
}

}  // namespace qm
