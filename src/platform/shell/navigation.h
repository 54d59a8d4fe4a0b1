#pragma once
// What the web view may show: the application's own documents and the frames it embeds;
// anything else stays out of the window, and a web address the user asked for opens in
// the browser.

// WebKit stays opaque here: its headers belong to the shell's sources.
typedef struct _WebKitWebView WebKitWebView;

namespace qm::shell {

void guard_navigation(WebKitWebView* view);

}  // namespace qm::shell
