#include "lib/cmd_session.h"

#include "api/session.h"
#include "common/wake_signal.h"
#include "lib/server_glue.h"

namespace qm::cmd {

Task<Result<ordered_json>> current_session(CommandContext& ctx)
{
    ServerGlue glue(ctx);
    auto view = co_await api::current_session(glue.context());
    co_return view ? api::write_session_view(*view) : ordered_json(nullptr);
}

Task<Result<ordered_json>> sign_in(CommandContext& ctx)
{
    QM_CO_TRY(std::string username, ctx.arg<std::string>("username"));
    QM_CO_TRY(std::string password, ctx.arg<std::string>("password"));
    ServerGlue glue(ctx);
    QM_CO_TRY(api::UserInfo user, co_await api::sign_in(glue.context(), std::move(username), std::move(password)));
    co_return api::write_user_info(user);
}

Task<Result<ordered_json>> sign_out(CommandContext& ctx)
{
    ServerGlue glue(ctx);
    QM_CO_TRY_VOID(co_await api::sign_out(glue.context()));
    // The web view keeps the image addresses it loaded, each with the token, in its cache:
    // they go with the sign-in, before the page hears that it is over.
    if (auto web_view = ctx.web_view_data()) {
        auto forgotten = std::make_shared<WakeSignal>();
        // The handle keeps the window's owner alive until it is done.
        web_view->forget_web_view_data([web_view, forgotten] { forgotten->notify(); });
        co_await forgotten->wait();
    }
    co_return json(nullptr);
}

Task<Result<ordered_json>> verify_session(CommandContext& ctx)
{
    ServerGlue glue(ctx);
    QM_CO_TRY(api::UserInfo user, co_await api::verify_session(glue.context()));
    co_return api::write_user_info(user);
}

}  // namespace qm::cmd
