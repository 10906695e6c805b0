#pragma once
// The commands that belong to the shell itself: window-bound and job
// commands, preferences, opening and revealing, and the clipboard.

#include <string_view>

#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"

namespace marlun::app {

inline constexpr std::string_view kNoItemWindowText = "Cửa sổ không có ảnh";
inline constexpr std::string_view kNotPinWindowText = "not a pin window";
inline constexpr std::string_view kNotPinterestPanelText = "not the Pinterest side panel";
inline constexpr std::string_view kPinterestPanelLabel = "pinterest-side";
inline constexpr std::string_view kPinterestWindowLabel = "pinterest";
inline constexpr std::string_view kPinterestSiteLabel = "pinterest-web";
inline constexpr std::string_view kPinterestHomeUrl = "https://www.pinterest.com/";
inline constexpr std::string_view kBadClipboardText = "nội dung chép không hợp lệ";
inline constexpr std::size_t kMaxClipboardTextBytes = 65536;

// Every command of the shell's own groups.
void register_shell_commands(CommandRegistry& registry, ShellApp& app);

}  // namespace marlun::app
