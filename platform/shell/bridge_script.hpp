#pragma once
// The bridge the windowed shell installs in each page, embedded at build
// time from web/src/shell/bridgeScript.js, where the front end's lint checks
// it beside the page's side of it (web/src/shell/bridge.ts).

#include <string_view>

namespace marlun::platform::shell {

// With "__WEBVIEW_LABEL__", "__WINDOW_LABEL__", "__MEDIA_RELAY__" and
// "__SCHEME_KEY__" where the shell writes the web view's values as JSON
// strings.
extern const std::string_view kBridgeScript;

}  // namespace marlun::platform::shell
