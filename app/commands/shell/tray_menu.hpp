#pragma once
// The menu surface: the menu-event handler that turns editing and app items
// into page events or page editing commands, and the tray icon with its
// two-item menu in Vietnamese or English.

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "platform/desktop/tray.hpp"

namespace marlun::app {

inline constexpr std::string_view kTrayId = "quarn-tray";
inline constexpr std::string_view kTrayTooltip = "Marlun Studio";

// True while the menus are in English; off at start.
std::atomic<bool>& menu_language_english();

std::vector<platform::TrayMenuItem> build_tray_menu();

// Main thread. Errors of events, scripts and windows are dropped.
void on_menu_event(ShellApp& app, std::string_view item_id);
void on_tray_menu_event(ShellApp& app, std::string_view item_id);
void on_tray_icon_event(ShellApp& app, platform::TrayIconEvent event);
void show_main_window();

// The bodies of `set_menu_lang` and `set_menu_icon`; the error is the tray's.
std::expected<void, std::string> set_menu_lang(std::string_view lang);
std::expected<void, std::string> set_menu_icon(ShellApp& app, bool show);

}  // namespace marlun::app
