/*
 * Ties the session code to the realtime channel and the download queue: ServerGlue builds an
 * api::ServerContext from the application state, and the hooks in it lead back to realtime_start,
 * realtime_stop and the queue's wake signal.
 */
#include "lib/server_glue.h"

#include "lib/state.h"
#include "platform/credentials.h"
#include "realtime/channel.h"

namespace qm {

void realtime_start(AppState& state, const std::shared_ptr<shell::EventSink>& events, const std::string& server_url,
                    const std::string& token, api::RealtimeStart mode)
{
    realtime::channel_for(state.realtime_running, state.realtime_connected)->start(events, server_url, token, mode);
}

void realtime_stop(AppState& state)
{
    // The flags are already cleared; this makes sure no task started before goes on.
    realtime::channel_for(state.realtime_running, state.realtime_connected)->stopped();
}

namespace {

api::SessionHooks hooks_for(CommandContext& ctx)
{
    api::SessionHooks hooks;
    std::shared_ptr<AppState> state = ctx.state_handle();
    std::shared_ptr<shell::EventSink> events = ctx.events_handle();
    // The hooks capture shared handles by value rather than ctx, so a hook called after the
    // command's context is gone still has its state.
    hooks.start_realtime = [state, events](const std::string& url, const std::string& token, api::RealtimeStart mode) {
        realtime_start(*state, events, url, token, mode);
    };
    hooks.stop_realtime = [state] { realtime_stop(*state); };
    hooks.wake_downloads = [state] {
        if (state->downloads) state->downloads->wake.notify();
    };
    return hooks;
}

}  // namespace

// The class declares m_store before m_context, so it is initialised first; swapping them would
// dereference m_store before it is set.
ServerGlue::ServerGlue(CommandContext& ctx)
    : m_store(platform::credential_store()),
      m_context{*ctx.state().session,
                *ctx.state().online,
                *ctx.state().realtime_running,
                *ctx.state().realtime_connected,
                *ctx.state().offline_cache_dir,
                ctx.events(),
                *m_store,
                hooks_for(ctx)}
{
}

}  // namespace qm
