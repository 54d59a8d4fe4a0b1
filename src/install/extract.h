#pragma once
// Unpacking a game package: every entry is checked and every folder made on the
// calling thread, then the files are unpacked by up to 8 worker threads, each with
// its own handle on the archive and all sharing the check's one reading of its
// directory. Entries whose names would leave the destination are skipped, never
// rewritten. Of the modes the archive records, a file takes only the execute bits of an
// entry made on Unix (detail::apply_execute_bits); folders are made as the umask says.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

namespace fs = std::filesystem;

struct ExtractOptions {
    // The number of logical processors, 0 when it cannot be read. Tests inject one.
    std::function<unsigned()> processor_count;
};

struct ExtractStats {
    std::uint64_t bytes = 0;
    unsigned workers = 0;
    std::size_t files = 0;
};

// Unpacks `archive` into `destination` (which exists). Blocks until every worker has
// ended. Throws only when a worker that was no longer waited for ended abnormally.
Result<ExtractStats> extract_zip(const fs::path& archive, const fs::path& destination,
                                 const ExtractOptions& options = {});

// The same, answering the number of bytes written.
Result<std::uint64_t> extract_zip_task(const fs::path& archive, const fs::path& destination);

namespace detail {
// The processor count capped at 8 (2 when unknown), then at most `jobs`, at least 1.
unsigned extraction_worker_count(unsigned processors, std::size_t jobs);
// The logical processors this process may run on; 0 when that cannot be read.
unsigned logical_processors();
// The ordinary components of an entry name, or none when the entry must be skipped:
// a NUL, a root, drive or UNC prefix, a ".." anywhere, or no ordinary component.
// "/" and "\" both separate; empty and "." components are dropped.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name, bool has_nul);
}  // namespace detail

}  // namespace qm
