#pragma once
// Tray icons with a small menu (Ayatana AppIndicator on Linux). Everything
// runs on the main loop's thread; handlers are called there too.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::platform {

struct TrayMenuItem {
  std::string id;
  std::string label;
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

enum class TrayIconEvent {
  LeftClickUp,
  LeftClickDown,
  RightClick,
  MiddleClick,
  DoubleClick,
  Enter,
  Move,
  Leave,
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::optional<std::string> icon;  // an icon name of the theme
  // A theme folder (a share/icons) the panel looks the icon up in besides
  // the desktop's own; empty for none.
  std::string icon_theme_path;
  std::vector<TrayMenuItem> menu;
  std::function<void(std::string_view item_id)> on_menu;
  // Hosts that report clicks on the icon itself. The indicator reports none:
  // its panels open the menu on a click (the left one included), and give
  // the icon's own activation (a middle click) to `activate_item`.
  std::function<void(TrayIconEvent)> on_icon;
  // The menu item, by id, that activating the icon itself runs; empty for none.
  std::string activate_item;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual bool exists(std::string_view id) const = 0;
  virtual std::expected<void, std::string> create(TraySpec spec) = 0;
  virtual std::expected<void, std::string> set_menu(std::string_view id, std::vector<TrayMenuItem> menu) = 0;
  virtual void remove(std::string_view id) = 0;
};

// The tray icon through Ayatana AppIndicator.
std::shared_ptr<TrayHost> make_indicator_tray();

class FakeTrayHost final : public TrayHost {
 public:
  bool exists(std::string_view id) const override;
  std::expected<void, std::string> create(TraySpec spec) override;
  std::expected<void, std::string> set_menu(std::string_view id, std::vector<TrayMenuItem> menu) override;
  void remove(std::string_view id) override;

  std::vector<TraySpec> trays;  // the live ones
  int creates = 0;
  int menu_sets = 0;
  std::string fail_with;
};

}  // namespace marlun::platform
