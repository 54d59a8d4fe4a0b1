#include "lib/cmd_media.h"

#include "api/installer.h"
#include "api/media.h"
#include "common/text.h"
#include "common/system_path.h"
#include "lib/state.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace qm::cmd {

Task<Result<ordered_json>> image_url(CommandContext& ctx)
{
    QM_CO_TRY(std::string path, ctx.arg<std::string>("path"));
    QM_CO_TRY(std::string address, co_await api::image_url(*ctx.state().session, std::move(path)));
    co_return json(std::move(address));
}

Task<Result<ordered_json>> upload_media(CommandContext& ctx)
{
    QM_CO_TRY(fs::path file_path, ctx.arg<fs::path>("filePath"));
    QM_CO_TRY(std::string kind, ctx.arg<std::string>("kind"));
    co_return co_await api::upload_media(*ctx.state().session, std::move(file_path), std::move(kind));
}

Task<Result<ordered_json>> upload_media_bytes(CommandContext& ctx)
{
    QM_CO_TRY(std::string data, ctx.arg<std::string>("data"));
    QM_CO_TRY(std::string content_type, ctx.arg<std::string>("contentType"));
    QM_CO_TRY(std::string kind, ctx.arg<std::string>("kind"));
    co_return co_await api::upload_media_bytes(*ctx.state().session, std::move(data), std::move(content_type),
                                               std::move(kind));
}

Task<Result<ordered_json>> run_client_installer(CommandContext& ctx)
{
    QM_CO_TRY(fs::path path, co_await api::fetch_client_installer(*ctx.state().session, platform::temp_dir()));
    // The desktop starts the checked file; the answer is its path. The member waits on the
    // installer, so the opener's answer is waited for however late it comes (a desktop
    // slow to start a Windows program fails after many seconds), which must hold up no
    // executor thread.
    auto& opener = platform::opener();
    auto start = [&opener, &path] { return opener.start(path.string()); };
    auto started = co_await run_blocking(start);
    if (!started.ok()) co_return AppError::message("Could not start the installer: " + started.error().message());
    co_return json(utf8_lossy(path.string()));
}

}  // namespace qm::cmd
