#pragma once
// What the session and relay commands reach of the application state, and the seams
// to the realtime channel and the download runner.

#include "api/session.h"
#include "lib/commands.h"

#include <memory>
#include <string>

namespace qm {

struct AppState;

// Starts the realtime push channel for this sign-in. `mode` tells a sign-in (replace a
// channel running for another token) from a session check (leave a running channel alone).
void realtime_start(AppState& state, const std::shared_ptr<shell::EventSink>& events, const std::string& server_url,
                    const std::string& token, api::RealtimeStart mode);
// Called after sign-out or a rejected sign-in cleared both realtime flags; the running
// channel is expected to notice the cleared flag and end.
void realtime_stop(AppState& state);

// The state's pieces for one command; keeps the credential store alive while it runs.
class ServerGlue {
public:
    explicit ServerGlue(CommandContext& ctx);
    api::ServerContext& context() { return m_context; }

private:
    std::shared_ptr<platform::CredentialStore> m_store;
    api::ServerContext m_context;
};

}  // namespace qm
