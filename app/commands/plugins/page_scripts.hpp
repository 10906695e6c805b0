#pragma once
// The scripts a plugin's pages get at document start, embedded at build time
// from web/src/plugin/, where the front end's lint and tests check them.

#include <string_view>

namespace marlun::app {

// Top frame only; holds "var INSPECTOR = false;" and the empty "var METHODS = [];".
extern const std::string_view kPluginBridgeScript;
// Every frame.
extern const std::string_view kFrameBlockerScript;
// Every frame, after the frame blocker and a line feed, unless the plugin may
// use the network.
extern const std::string_view kWebrtcBlockerScript;

}  // namespace marlun::app
