/*
 * Carries out menu and tray choices and keeps the tray icon in step with the preferences. Item ids
 * arrive as text and are matched against fixed names; an unknown id does nothing. Menu items
 * become page events, editing commands or an app lock, while tray items show the main window or
 * quit. The menu language lives in Preferences, so it can change while no icon exists and is used
 * when one is created.
 */
#include "app/commands/shell/tray_menu.hpp"

#include <fmt/format.h>

#include <functional>

#include "app/commands/shell/shell_events.hpp"
#include "app/runtime/app_lock.hpp"

namespace marlun::app {

namespace {

enum class EditCommand { Undo, Redo, SelectAll };

// Finds the web view with the focus and sends the command there. The main page gets an event, so
// it can apply its own undo history or selection.
void run_edit_command(Application& app, platform::WindowControl& windows, EditCommand command) {
  std::string focused;
  for (const std::string& label : windows.webview_labels()) {
    auto has = windows.webview_has_focus(label);
    // A focus query that fails counts as "not focused", and the search goes on with the next view.
    if (has && *has) {
      focused = label;
      break;
    }
  }
  // With no focused view at all, the command falls to the main page.
  if (focused.empty() || focused == "main") {
    switch (command) {
      case EditCommand::Undo:
        (void)emit<ShellEvents, "menu-undo">(app);
        break;
      case EditCommand::Redo:
        (void)emit<ShellEvents, "menu-redo">(app);
        break;
      case EditCommand::SelectAll:
        (void)emit<ShellEvents, "menu-select-all">(app);
        break;
    }
    return;
  }
  // A secondary window's text fields get the browser's own editing command.
  std::string script = command == EditCommand::SelectAll
                           ? std::string("document.execCommand('selectAll')")
                           : fmt::format("document.execCommand('{}')", command == EditCommand::Undo ? "undo" : "redo");
  (void)windows.evaluate_script(focused, std::move(script));
}

// Without a window service there is nothing to edit or show.
void with_windows(Application& app, const std::function<void(platform::WindowControl&)>& work) {
  // The work runs before this returns, so callers may capture locals by reference.
  if (const auto& windows = app.services().windows) work(*windows);
}

}  // namespace

std::vector<platform::TrayMenuItem> build_tray_menu(bool english) {
  return {
      {"tray_show", english ? "Show Marlun Studio" : "Mở Marlun Studio"},
      {"tray_quit", english ? "Quit Marlun Studio" : "Thoát Marlun Studio"},
  };
}

void on_menu_event(Application& app, std::string_view id) {
  if (id == "zoom_in") {
    (void)emit<ShellEvents, "menu-zoom">(app, 1);
  } else if (id == "edit_undo") {
    with_windows(app, [&app](platform::WindowControl& w) { run_edit_command(app, w, EditCommand::Undo); });
  } else if (id == "edit_redo") {
    with_windows(app, [&app](platform::WindowControl& w) { run_edit_command(app, w, EditCommand::Redo); });
  } else if (id == "select_all") {
    with_windows(app, [&app](platform::WindowControl& w) { run_edit_command(app, w, EditCommand::SelectAll); });
  } else if (id == "ingest_open") {
    (void)emit<ShellEvents, "ingest-open">(app);
  } else if (id == "help_guides") {
    (void)emit<ShellEvents, "menu-guides">(app);
  } else if (id == "app_lock_now") {
    lock_app_now(app);
  }
}

void on_tray_menu_event(Application& app, std::string_view id) {
  if (id == "tray_show") {
    with_windows(app, show_main_window);
  } else if (id == "tray_quit") {
    app.shell().exit(0);
  }
}

void on_tray_icon_event(Application& app, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::LeftClickUp) with_windows(app, show_main_window);
}

void show_main_window(platform::WindowControl& windows) {
  // The steps below would only fail without a main window, so nothing is tried.
  if (!windows.window_exists("main")) return;
  (void)windows.unminimize("main");
  (void)windows.show("main");
  (void)windows.focus("main");
}

std::expected<void, std::string> change_menu_language(platform::TrayHost& tray, Preferences& prefs,
                                                      std::string_view lang) {
  const bool english = lang == "en";
  // exchange stores the new language and returns the old one in a single step. With Vietnamese
  // stored, "en" gives true against false and goes on; "fr" gives false against false and stops
  // here.
  if (prefs.menu_english.exchange(english) == english) return {};
  // No icon yet is no error: the language is already stored, and show_menu_icon reads it when it
  // builds the menu.
  if (!tray.exists(kTrayId)) return {};
  return tray.set_menu(kTrayId, build_tray_menu(english));
}

std::expected<void, std::string> show_menu_icon(Application& app, platform::TrayHost& tray, Preferences& prefs,
                                                bool show) {
  const bool exists = tray.exists(kTrayId);
  if (show && !exists) {
    platform::TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = std::string(kTrayTooltip);
    if (const auto& windows = app.services().windows) {
      // Without an icon name both icon fields keep their defaults.
      if (std::string icon = windows->default_icon_name(); !icon.empty()) {
        spec.icon = std::move(icon);
        spec.icon_theme_path = windows->default_icon_theme_dir();
      }
    }
    spec.menu = build_tray_menu(prefs.menu_english.load());
    // The indicator's panels open the menu on a left click, and give the
    // icon's own activation (a middle click) to one item: showing the window,
    // what a click on the icon does where the panel reports one.
    spec.activate_item = "tray_show";
    // The callbacks outlive this call, so they hold a pointer to the application, which must live
    // as long as the tray icon.
    Application* handle = &app;
    // The tray's ids reach the general menu handler too, which ignores them.
    spec.on_menu = [handle](std::string_view item) {
      on_menu_event(*handle, item);
      on_tray_menu_event(*handle, item);
    };
    spec.on_icon = [handle](platform::TrayIconEvent e) { on_tray_icon_event(*handle, e); };
    return tray.create(std::move(spec));
  }
  if (!show && exists) tray.remove(kTrayId);
  return {};
}

}  // namespace marlun::app
