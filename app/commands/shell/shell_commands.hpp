#pragma once
// The commands that belong to the shell itself: window-bound and job
// commands, preferences, opening and revealing, and the clipboard.

#include <cstddef>
#include <string_view>

#include "app/runtime/command.hpp"

namespace marlun::app {

inline constexpr std::string_view kNotPinWindowText = "not a pin window";
inline constexpr std::string_view kNotPinterestPanelText = "not the Pinterest side panel";
inline constexpr std::string_view kPinterestPanelLabel = "pinterest-side";
inline constexpr std::string_view kPinterestWindowLabel = "pinterest";
inline constexpr std::string_view kPinterestSiteLabel = "pinterest-web";
inline constexpr std::string_view kPinterestHomeUrl = "https://www.pinterest.com/";
inline constexpr std::string_view kBadClipboardText = "nội dung chép không hợp lệ";
inline constexpr std::size_t kMaxClipboardTextBytes = 65536;

extern const CommandGroup kShellCommands;

}  // namespace marlun::app
