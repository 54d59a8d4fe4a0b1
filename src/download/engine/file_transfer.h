#pragma once
// One package file into its place below the entry's root: which chunks are still
// needed (from the resume journal), the target at its full size, the chunk fetches (at
// most 2k under way at once), and the journal's removal once every chunk is in. Only a
// package and a journal that are the member's own regular files are taken up; anything
// else at their names is kept aside, or fails the download with the reason when it
// cannot be moved (package_file.h).

#include "api/client.h"
#include "api/manifest.h"
#include "common/shared_flag.h"
#include "download/engine/timing.h"
#include "download/engine/transfer_outcome.h"
#include "download/engine/transfer_state.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct FileTaskInput {
    ApiClient client;
    std::filesystem::path root;
    SharedFlag cancel;
    std::uint64_t concurrency = 1;  // k
    bool verify = true;
    SharedTransfer transfer;
    std::optional<std::uint64_t> chunk_bytes;  // the manifest's
    ManifestFile file;
    EngineTiming timing;
};

Task<TransferOutcome> download_file_task(FileTaskInput input);

}  // namespace qm
