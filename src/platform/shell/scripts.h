#pragma once
// Scripts the shell injects into the application page (never into other pages or frames).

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

}  // namespace qm::shell::scripts
