#include "lib/cmd_media.h"

#include "api/client.h"
#include "api/session.h"
#include "api/text.h"
#include "common/files.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "lib/state.h"
#include "platform/folders.h"
#include "platform/opener.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace media {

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

int base64_digit(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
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
    if (!api::is_valid_utf8(extension)) return std::nullopt;
    // Lower-casing ASCII is enough here: no other character lower-cases into a letter of
    // the table (the Kelvin sign becomes "k", which no entry holds).
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

std::optional<std::string> decode_base64_strict(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int digit[4] = {0, 0, 0, 0};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only fills the end of the last group, after at least two digits.
                if (!last || k < 2) return std::nullopt;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;
            digit[k] = base64_digit(c);
            if (digit[k] < 0) return std::nullopt;
        }
        // Canonical: the bits that padding leaves unused are zero.
        if (padding == 1 && (digit[2] & 0x3) != 0) return std::nullopt;
        if (padding == 2 && (digit[1] & 0xF) != 0) return std::nullopt;
        std::uint32_t n = (std::uint32_t(digit[0]) << 18) | (std::uint32_t(digit[1]) << 12) |
                          (std::uint32_t(digit[2]) << 6) | std::uint32_t(digit[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::optional<std::string> image_address(std::string_view server_url, std::string_view path, std::string_view token)
{
    if (!path.starts_with('/') || path.starts_with("//")) return std::nullopt;
    const char* separator = path.find('?') != std::string_view::npos ? "&" : "?";
    return std::string(server_url) + std::string(path) + separator + "token=" + percent_encode(token);
}

std::string installer_file_name(std::int64_t seconds_since_epoch)
{
    return "Quellmoor-Setup-" + std::to_string(seconds_since_epoch) + ".exe";
}

}  // namespace media

namespace {

AppError os_file_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

// The installer as it arrives, in a file this command created itself: a file or link
// someone else put under that name in the temporary folder is never written, read or
// started. The same descriptor that wrote the bytes is the one they are checked through.
class InstallerFile : public api::BodySink {
public:
    explicit InstallerFile(fs::path path) : m_path(std::move(path)) {}
    ~InstallerFile() override { close(); }

    Result<bool> begin(long status, const std::vector<api::HttpHeader>&) override
    {
        if (status < 200 || status > 299) return false;  // the body is the server's error
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) return os_file_error(errno);
        m_created = true;
        return true;
    }

    Result<void> write(const char* data, std::size_t size) override
    {
        return write_all(m_fd, data, size);
    }

    struct Measured {
        std::uint64_t size = 0;
        std::string sha256;  // lower-case hexadecimal
    };
    // Blocking: runs on the blocking pool.
    Result<Measured> measure()
    {
        if (m_fd < 0) return AppError::file("the installer file was not created");
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) return os_file_error(errno);
        Measured out;
        out.size = static_cast<std::uint64_t>(st.st_size);
        Sha256 hash;
        std::string buffer(1 << 20, '\0');
        for (off_t offset = 0;;) {
            ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_file_error(errno);
            if (n == 0) break;
            hash.update(buffer.data(), static_cast<std::size_t>(n));
            offset += n;
        }
        out.sha256 = to_hex(hash.finish());
        return out;
    }

    void close()
    {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    }
    // Blocking. Only a file this command created is deleted; a failure to delete is ignored.
    void remove()
    {
        close();
        if (m_created) ::unlink(m_path.c_str());
    }

private:
    fs::path m_path;
    int m_fd = -1;
    bool m_created = false;
};

bool same_digest(const std::string& announced, const std::string& lower_hex)
{
    if (!is_sha256_hex(announced)) return false;
    for (std::size_t i = 0; i < announced.size(); ++i) {
        char c = announced[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_hex[i]) return false;
    }
    return true;
}

// Blocking. Keeps the file only when it holds bytes whose SHA-256 the server announced.
Result<void> check_installer(InstallerFile& file, const std::optional<std::string>& announced)
{
    Result<InstallerFile::Measured> measured = file.measure();
    if (!measured.ok() || measured->size == 0) {
        file.remove();
        return AppError::message("The server has no client installer published.");
    }
    if (!announced || !same_digest(*announced, measured->sha256)) {
        file.remove();
        return AppError::message("The downloaded installer could not be verified, so it was not started.");
    }
    file.close();
    return {};
}

// Hands the checked file to the desktop, which starts it; answers its path.
Result<json> start_installer(const fs::path& path)
{
    auto started = platform::opener().open(path.string());
    if (!started.ok()) return AppError::message("Could not start the installer: " + started.error().message());
    return json(api::utf8_lossy(path.string()));
}

}  // namespace

Task<Result<json>> image_url(CommandContext& ctx)
{
    QM_CO_TRY(std::string path, ctx.arg<std::string>("path"));
    auto session = co_await ctx.state().session->read();
    if (!*session) co_return AppError::not_signed_in();
    auto address = media::image_address((*session)->server_url, path, (*session)->token);
    if (!address) co_return AppError::message("That is not an address on the server");
    co_return json(std::move(*address));
}

Task<Result<json>> upload_media(CommandContext& ctx)
{
    QM_CO_TRY(std::string file_path, ctx.arg<std::string>("filePath"));
    QM_CO_TRY(std::string kind, ctx.arg<std::string>("kind"));
    // The type is checked before the sign-in, and nothing touches the file until then.
    std::optional<std::string> content_type = media::upload_content_type(file_path);
    if (!content_type) co_return AppError::message("That file type cannot be uploaded");
    QM_CO_TRY(ApiClient client, co_await api::client_from_session(*ctx.state().session));
    // The system would read the name only up to a NUL, so "x\0.png" would send the file "x".
    if (file_path.find('\0') != std::string::npos)
        co_return AppError::file("file name contained an unexpected NUL byte");
    co_return co_await client.upload_file("/media?kind=" + percent_encode(kind), fs::path(file_path),
                                          std::move(*content_type));
}

Task<Result<json>> upload_media_bytes(CommandContext& ctx)
{
    QM_CO_TRY(std::string data, ctx.arg<std::string>("data"));
    QM_CO_TRY(std::string given_type, ctx.arg<std::string>("contentType"));
    QM_CO_TRY(std::string kind, ctx.arg<std::string>("kind"));
    // Measured before decoding: an oversized paste is never decoded.
    if (data.size() > media::kMaxPasteLength)
        co_return AppError::message("That image is too large to paste \u2014 save it and attach it instead");
    std::optional<std::string> bytes = media::decode_base64_strict(data);
    if (!bytes) co_return AppError::message("That paste could not be read");
    if (bytes->empty()) co_return AppError::message("There was nothing to paste");
    std::optional<std::string> content_type = media::paste_content_type(given_type);
    if (!content_type) co_return AppError::message("Quellmoor cannot paste a " + given_type);
    data.clear();
    data.shrink_to_fit();
    QM_CO_TRY(ApiClient client, co_await api::client_from_session(*ctx.state().session));
    co_return co_await client.upload_bytes("/media?kind=" + percent_encode(kind), std::move(*bytes),
                                           std::move(*content_type));
}

Task<Result<json>> run_client_installer(CommandContext& ctx)
{
    QM_CO_TRY(ApiClient client, co_await api::client_from_session(*ctx.state().session));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    fs::path path = platform::temp_dir() / media::installer_file_name(seconds.count());

    auto file = std::make_shared<InstallerFile>(path);
    api::HttpRequest request;
    request.method = "GET";
    request.url = client.url("/client/download");
    QM_CO_TRY_VOID(client.authorize(request));
    // A transfer cut midway fails here and leaves the partial file where it is.
    std::shared_ptr<api::BodySink> sink = file;  // a named local: no converted temporary inside co_await
    QM_CO_TRY(api::HttpResponse response, co_await client.http()->send(std::move(request), sink));
    QM_CO_TRY_VOID(api::check_response(response.status, response.body));

    std::optional<std::string> announced;
    if (const std::string* value = response.header("x-quellmoor-sha256")) announced = *value;
    // g++ 12 may destroy a lambda temporary of a co_await expression twice: keep it named.
    auto check = [file, announced] { return check_installer(*file, announced); };
    QM_CO_TRY_VOID(co_await run_blocking(check));

    Result<json> answer = start_installer(path);
    co_return answer;
}

}  // namespace qm
