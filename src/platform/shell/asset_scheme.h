#pragma once
// The application origin's scheme: the web view's requests for "app://localhost/..."
// answered from the embedded front end.

#include "platform/shell/assets.h"

// WebKit stays opaque here: its headers belong to the shell's sources.
typedef struct _WebKitWebContext WebKitWebContext;

namespace qm::shell {

// Registers the "app" scheme on `context`, as a secure one, answered from `assets`, which
// must outlive the context.
void serve_assets_on(WebKitWebContext* context, const AssetServer& assets);

}  // namespace qm::shell
