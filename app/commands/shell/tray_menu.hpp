#pragma once
// The menu surface: the menu-event handler that turns editing and app items
// into page events or page editing commands, and the tray icon with its
// two-item menu in Vietnamese or English (the Preferences' menu language).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/side_states.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

inline constexpr std::string_view kTrayId = "quarn-tray";
inline constexpr std::string_view kTrayTooltip = "Marlun Studio";

std::vector<platform::TrayMenuItem> build_tray_menu(bool english);

// Main thread; windows are worked through the application's services. Errors
// of events, scripts and windows are dropped.
void on_menu_event(Application& app, std::string_view item_id);
void on_tray_menu_event(Application& app, std::string_view item_id);
void on_tray_icon_event(Application& app, platform::TrayIconEvent event);
void show_main_window(platform::WindowControl& windows);

// The bodies of `set_menu_lang` ("en" is English, anything else Vietnamese;
// a live tray gets the new menu) and `set_menu_icon`; the error is the tray's.
std::expected<void, std::string> change_menu_language(platform::TrayHost& tray, Preferences& prefs,
                                                      std::string_view lang);
std::expected<void, std::string> show_menu_icon(Application& app, platform::TrayHost& tray, Preferences& prefs,
                                                bool show);

}  // namespace marlun::app
