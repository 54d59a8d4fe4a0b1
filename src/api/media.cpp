#include "api/media.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/text.h"

#include <array>

namespace qm::api {

namespace {

struct TypeEntry {
    std::string_view given;
    std::string_view sent;
};

constexpr std::array<TypeEntry, 7> kUploadTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

constexpr std::array<TypeEntry, 5> kPasteTypes{{
    {"image/png", "image/png"},
    {"image/jpeg", "image/jpeg"},
    {"image/jpg", "image/jpeg"},
    {"image/gif", "image/gif"},
    {"image/webp", "image/webp"},
}};

// The kind goes into the query encoded, so a kind cannot add query values of its own.
std::string media_path(std::string_view kind)
{
    return "/media?kind=" + percent_encode(kind);
}

}  // namespace

std::optional<std::string> upload_content_type(std::string_view file_path)
{
    while (!file_path.empty() && file_path.back() == '/') file_path.remove_suffix(1);
    std::string_view name = file_path.substr(file_path.rfind('/') + 1);  // npos + 1 is 0
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    // No dot, or a name whose only dot is its first character: no extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return std::nullopt;
    // Lower-casing ASCII is enough here: no other character lower-cases into a letter of
    // the table (the Kelvin sign becomes "k", which no entry holds).
    std::string lower = ascii_lower(extension);
    for (const auto& entry : kUploadTypes)
        if (entry.given == lower) return std::string(entry.sent);
    return std::nullopt;
}

std::optional<std::string> paste_content_type(std::string_view content_type)
{
    for (const auto& entry : kPasteTypes)
        if (entry.given == content_type) return std::string(entry.sent);
    return std::nullopt;
}

std::optional<std::string> image_address(std::string_view server_url, std::string_view path, std::string_view token)
{
    if (!path.starts_with('/') || path.starts_with("//")) return std::nullopt;
    const char* separator = path.find('?') != std::string_view::npos ? "&" : "?";
    return std::string(server_url) + std::string(path) + separator + "token=" + percent_encode(token);
}

Task<Result<json>> upload_media(SessionLock& session, fs::path file_path, std::string kind)
{
    std::optional<std::string> content_type = upload_content_type(file_path.native());
    if (!content_type) co_return AppError::message("That file type cannot be uploaded");
    QM_CO_TRY(ApiClient client, co_await client_from_session(session));
    co_return co_await client.upload_file(media_path(kind), std::move(file_path), std::move(*content_type));
}

Task<Result<json>> upload_media_bytes(SessionLock& session, std::string data, std::string content_type, std::string kind)
{
    // Measured before decoding: an oversized paste is never decoded.
    if (data.size() > kMaxPasteLength)
        co_return AppError::message("That image is too large to paste \u2014 save it and attach it instead");
    std::optional<std::string> bytes = base64_decode(data);
    if (!bytes) co_return AppError::message("That paste could not be read");
    if (bytes->empty()) co_return AppError::message("There was nothing to paste");
    std::optional<std::string> sent_type = paste_content_type(content_type);
    if (!sent_type) co_return AppError::message("Quellmoor cannot paste a " + content_type);
    // The text is no longer needed: only the decoded bytes stay in memory while they go up.
    std::string().swap(data);
    QM_CO_TRY(ApiClient client, co_await client_from_session(session));
    co_return co_await client.upload_bytes(media_path(kind), std::move(*bytes), std::move(*sent_type));
}

Task<Result<std::string>> image_url(SessionLock& session, std::string path)
{
    auto current = co_await session.read();
    if (!*current) co_return AppError::not_signed_in();
    auto address = image_address((*current)->server_url, path, (*current)->token);
    if (!address) co_return AppError::message("That is not an address on the server");
    co_return std::move(*address);
}

}  // namespace qm::api
