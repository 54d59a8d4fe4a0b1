#pragma once
// Scripts the shell injects into the application page (never into other pages or frames).

#include "platform/shell/reply.h"

#include <cstdint>
#include <string>

namespace qm::shell::scripts {

// The isolated world that alone can reach the command bridge.
inline constexpr const char* kBridgeWorld = "quellmoor-bridge";

// Page world: window.__QUELLMOOR__ (invoke, listen, ready).
extern const char* const kPageApi;
// Page world, with the external opener: links that leave the window.
extern const char* const kLinkOpener;
// Page world, with the native dialogs: alert and confirm.
extern const char* const kDialogs;
// Page world: title-bar drag regions.
extern const char* const kDragRegions;
// Bridge world: relays calls from the page to the shell and answers back.
extern const char* const kBridgeRelay;
// Bridge world, the body of a function of `doc` and `detail`: hands one answer (the text of
// answer_text) to the relay of the document whose mark is `doc`.
extern const char* const kAnswerCall;

// The answer to the call numbered `id`, as the page's API reads it.
std::string answer_text(std::int64_t id, const Answer& answer);

}  // namespace qm::shell::scripts
