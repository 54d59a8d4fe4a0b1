/*
 * Turns a game's manifest from JSON into typed records. Each reader opens its value with
 * RecordReader, naming the keys in array order, and then fills the fields one at a time; QM_TRY
 * hands back the first error, so a half-filled record never leaves a reader. Lists go through one
 * shared template that takes the element reader as a function pointer, which is how a manifest
 * reaches its files, their chunks and its sources. The fetch at the end gives the top reader to
 * the client, so a caller gets a finished manifest or an error.
 */
#include "api/manifest.h"

#include "api/paths.h"

namespace qm::api {

namespace {

// A list of records, each read by `reader`; one refused element refuses the list.
template <class R>
Result<std::vector<R>> read_list(const json& value, Result<R> (*reader)(const json&))
{
    if (!value.is_array()) return json_type_error(value, "a sequence");
    std::vector<R> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        QM_TRY(auto record, reader(item));
        out.push_back(std::move(record));
    }
    return out;
}

// Keeps "no list" apart from "empty list": a missing key or a null gives an empty optional, while
// [] gives an optional holding a vector of no elements. Other values that are not arrays still
// fail in read_list.
template <class R>
Result<std::optional<std::vector<R>>> optional_list(const RecordReader& rec, std::string_view key,
                                                     Result<R> (*reader)(const json&))
{
    const json* v = rec.find(key);
    if (!v || v->is_null()) return std::optional<std::vector<R>>{};
    QM_TRY(auto list, read_list(*v, reader));
    return std::optional<std::vector<R>>(std::move(list));
}

}  // namespace

Result<ChunkRef> read_chunk_ref(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "ChunkRef", {"index", "sha256", "sizeBytes"}));
    ChunkRef c;
    QM_TRY(c.index, rec.required<std::uint64_t>("index"));
    QM_TRY(c.sha256, rec.required<std::string>("sha256"));
    QM_TRY(c.size_bytes, rec.required<std::uint64_t>("sizeBytes"));
    return c;
}

Result<ManifestFile> read_manifest_file(const json& value)
{
    // The array form must reach sha256 (it may be null there); only chunks may be left out.
    QM_TRY(auto rec, RecordReader::open(value, "ManifestFile", {"id", "path", "sizeBytes", "sha256", "chunks"}, 4));
    ManifestFile f;
    QM_TRY(f.id, rec.required<std::string>("id"));
    QM_TRY(f.path, rec.required<std::string>("path"));
    QM_TRY(f.size_bytes, rec.required<std::uint64_t>("sizeBytes"));
    QM_TRY(f.sha256, rec.optional<std::string>("sha256"));
    QM_TRY(f.chunks, optional_list(rec, "chunks", read_chunk_ref));
    return f;
}

Result<ManifestSource> read_manifest_source(const json& value)
{
    // The 1 lets the array form stop after kind, since the later fields are optional or have a
    // default: ["origin"] gives label "" and priority 0.
    QM_TRY(auto rec, RecordReader::open(value, "ManifestSource",
                                        {"kind", "nodeId", "label", "priority", "directUrl", "probeUrl", "grant",
                                         "gameId", "fileId", "observedBytesPerSecond"},
                                        1));
    ManifestSource s;
    QM_TRY(s.kind, rec.required<std::string>("kind"));
    QM_TRY(s.node_id, rec.optional<std::string>("nodeId"));
    QM_TRY(s.label, rec.or_default<std::string>("label", ""));
    QM_TRY(s.priority, rec.or_default<std::int64_t>("priority", 0));
    QM_TRY(s.direct_url, rec.optional<std::string>("directUrl"));
    QM_TRY(s.probe_url, rec.optional<std::string>("probeUrl"));
    QM_TRY(s.grant, rec.optional<std::string>("grant"));
    QM_TRY(s.game_id, rec.optional<std::string>("gameId"));
    QM_TRY(s.file_id, rec.optional<std::string>("fileId"));
    QM_TRY(s.observed_bytes_per_second, rec.optional<double>("observedBytesPerSecond"));
    return s;
}

Result<std::vector<ManifestSource>> read_manifest_sources(const json& value)
{
    return read_list(value, read_manifest_source);
}

Result<DownloadManifest> read_download_manifest(const json& value)
{
    // In the array form the first six values, gameId to token, must be present; the four after
    // them may be left out.
    QM_TRY(auto rec, RecordReader::open(value, "DownloadManifest",
                                        {"gameId", "title", "kind", "totalBytes", "files", "token", "expiresAt",
                                         "chunkBytes", "originAvailable", "sources"},
                                        6));
    DownloadManifest m;
    QM_TRY(m.game_id, rec.required<std::string>("gameId"));
    QM_TRY(m.title, rec.required<std::string>("title"));
    QM_TRY(m.kind, rec.required<std::string>("kind"));
    QM_TRY(m.total_bytes, rec.required<std::uint64_t>("totalBytes"));
    const json* files = rec.find("files");
    // A null under this key gets past the check for a missing one, and read_list then refuses it
    // because it is not an array.
    if (!files) return AppError::message("missing field `files`");
    QM_TRY(m.files, read_list(*files, read_manifest_file));
    QM_TRY(m.token, rec.required<std::string>("token"));
    QM_TRY(m.expires_at, rec.optional<std::string>("expiresAt"));
    QM_TRY(m.chunk_bytes, rec.optional<std::uint64_t>("chunkBytes"));
    // A manifest that leaves this key out counts the origin as available.
    QM_TRY(m.origin_available, rec.or_default<bool>("originAvailable", true));
    QM_TRY(m.sources, optional_list(rec, "sources", read_manifest_source));
    return m;
}

Task<Result<DownloadManifest>> fetch_manifest(const ApiClient& client, std::string game_id)
{
    // An id that is empty, "." or ".." ends here without a request.
    QM_CO_TRY(std::string id, path_segment(game_id));
    co_return co_await client.get_record<DownloadManifest>("/games/" + id + "/manifest", read_download_manifest);
}

}  // namespace qm::api
