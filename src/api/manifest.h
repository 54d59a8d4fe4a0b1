#pragma once
// A game's manifest: the package it downloads as, the files with their verified
// chunks, the first download token and the places the package can come from.

#include "api/client.h"
#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct ChunkRef {
    std::uint64_t index = 0;
    std::string sha256;  // hexadecimal, as the server writes it
    std::uint64_t size_bytes = 0;

    bool operator==(const ChunkRef&) const = default;
};

struct ManifestFile {
    std::string id;
    std::string path;  // relative to the game's folder, unchecked
    std::uint64_t size_bytes = 0;
    std::optional<std::string> sha256;
    std::optional<std::vector<ChunkRef>> chunks;

    bool operator==(const ManifestFile&) const = default;
};

// One place the package can be fetched from: the server ("origin") or a peer host.
struct ManifestSource {
    std::string kind;
    std::optional<std::string> node_id;
    std::string label;  // "" when absent
    std::int64_t priority = 0;
    std::optional<std::string> direct_url;
    std::optional<std::string> probe_url;
    std::optional<std::string> grant;
    std::optional<std::string> game_id;
    std::optional<std::string> file_id;
    std::optional<double> observed_bytes_per_second;

    bool operator==(const ManifestSource&) const = default;
};

struct DownloadManifest {
    std::string game_id;
    std::string title;
    std::string kind;  // "archive" and "folder" mean something to the callers
    std::uint64_t total_bytes = 0;
    std::vector<ManifestFile> files;
    std::string token;
    std::optional<std::string> expires_at;
    std::optional<std::uint64_t> chunk_bytes;
    bool origin_available = true;
    std::optional<std::vector<ManifestSource>> sources;  // none is not the same as empty

    bool operator==(const DownloadManifest&) const = default;
};

namespace api {

// The strict readers: object form (unknown keys skipped) or array form in declaration
// order; a wrong type, a missing required value or a refused inner record refuses all.
Result<DownloadManifest> read_download_manifest(const json& value);
Result<ManifestFile> read_manifest_file(const json& value);
Result<ChunkRef> read_chunk_ref(const json& value);
Result<ManifestSource> read_manifest_source(const json& value);
// A list of sources, as the manifest and the sources answer hold it.
Result<std::vector<ManifestSource>> read_manifest_sources(const json& value);

// GET "/games/{id}/manifest" with the member's token. A body that is not one manifest
// fails with Network "error decoding response body".
Task<Result<DownloadManifest>> fetch_manifest(const ApiClient& client, std::string game_id);

}  // namespace api
}  // namespace qm
