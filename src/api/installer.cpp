#include "api/installer.h"

#include "common/crypto.h"
#include "common/fd.h"
#include "common/files.h"
#include "common/text.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::api {

namespace {

AppError os_file_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

// The installer as it arrives, in a file this command created itself. The same
// descriptor that wrote the bytes is the one they are checked through.
class InstallerFile : public BodySink {
public:
    explicit InstallerFile(fs::path path) : m_path(std::move(path)) {}

    Result<bool> begin(long status, const std::vector<HttpHeader>&) override
    {
        if (status < 200 || status > 299) return false;  // the body is the server's error
        m_fd = Fd(::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_fd) return os_file_error(errno);
        m_created = true;
        return true;
    }

    Result<void> write(const char* data, std::size_t size) override { return write_all(m_fd.get(), data, size); }

    struct Measured {
        std::uint64_t size = 0;
        std::string sha256;  // lower-case hexadecimal
    };
    // Blocking.
    Result<Measured> measure()
    {
        if (!m_fd) return AppError::file("the installer file was not created");
        struct stat st {};
        if (::fstat(m_fd.get(), &st) != 0) return os_file_error(errno);
        Measured out;
        out.size = static_cast<std::uint64_t>(st.st_size);
        Sha256 hash;
        auto take = [&hash](std::string_view bytes) { hash.update(bytes.data(), bytes.size()); };
        if (::lseek(m_fd.get(), 0, SEEK_SET) != 0) return os_file_error(errno);
        if (auto failed = read_blocks(m_fd.get(), 1 << 20, take)) return AppError::file(failed);
        out.sha256 = to_hex(hash.finish());
        return out;
    }

    void close() { m_fd.reset(); }
    // Blocking. Only a file this command created is deleted; a failure to delete is ignored.
    void remove()
    {
        close();
        if (m_created) ::unlink(m_path.c_str());
    }

private:
    fs::path m_path;
    Fd m_fd;
    bool m_created = false;
};

bool same_digest(const std::string& announced, const std::string& lower_hex)
{
    return is_sha256_hex(announced) && equals_ascii_nocase(announced, lower_hex);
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

}  // namespace

std::string installer_file_name(std::int64_t seconds_since_epoch)
{
    return "Quellmoor-Setup-" + std::to_string(seconds_since_epoch) + ".exe";
}

Task<Result<fs::path>> fetch_client_installer(SessionLock& session, fs::path folder)
{
    QM_CO_TRY(ApiClient client, co_await client_from_session(session));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    fs::path path = folder / installer_file_name(seconds.count());

    auto file = std::make_shared<InstallerFile>(path);
    HttpRequest request;
    request.method = "GET";
    request.url = client.url("/client/download");
    QM_CO_TRY_VOID(client.authorize(request));
    std::shared_ptr<BodySink> sink = file;  // a named local: no converted temporary inside co_await
    QM_CO_TRY(HttpResponse response, co_await client.http()->send(std::move(request), sink));
    QM_CO_TRY_VOID(check_response(response.status, response.body));

    std::optional<std::string> announced;
    if (const std::string* value = response.header("x-quellmoor-sha256")) announced = *value;
    auto check = [file, announced] { return check_installer(*file, announced); };
    QM_CO_TRY_VOID(co_await run_blocking(check));
    co_return path;
}

}  // namespace qm::api
