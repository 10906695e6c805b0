/*
 * Shows tray icons with menus through the Ayatana indicator library, and has a fake host that
 * keeps the specs in a list. The real host owns one record per icon under its id, and the menu
 * entries point at that record. A click therefore goes from GTK through the entry's data to the
 * record's on_menu, with the item's id. All of this uses GTK and takes no lock, so it belongs on
 * the GTK thread.
 */
#include "platform/desktop/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <map>

namespace marlun::platform {

namespace {

struct Indicator {
  AppIndicator* indicator = nullptr;
  std::function<void(std::string_view)> on_menu;
  std::string activate_item;
};

// Made once per menu entry and owned by its signal connection, whose destroy function deletes it
// when the entry goes.
struct ItemData {
  Indicator* owner;
  std::string id;
};

// The menu, with as the indicator's secondary target the item that activating
// the icon itself runs: the panel's middle click, which the indicator offers
// in place of a click of its own. Set after the menu, whose child it must be.
void set_menu_of(Indicator& ind, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* target = nullptr;
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // With an empty activate_item no entry is chosen, even one with an empty id, and target stays
    // null. If several entries share the id, the last one is used.
    if (!ind.activate_item.empty() && item.id == ind.activate_item) target = entry;
    auto* data = new ItemData{&ind, item.id};
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* d = static_cast<ItemData*>(p);
          if (d->owner->on_menu) d->owner->on_menu(d->id);
        }),
        data, +[](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  // GTK 3 creates menu items hidden, so without this the menu would have nothing to show.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(ind.indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(ind.indicator, target);
}

class IndicatorHost final : public TrayHost {
 public:
  bool exists(std::string_view id) const override { return trays_.find(std::string(id)) != trays_.end(); }

  std::expected<void, std::string> create(TraySpec spec) override {
    // Menu widgets need a display, so this is checked before anything is created.
    if (gdk_display_get_default() == nullptr) return std::unexpected("no display");
    if (exists(spec.id)) return std::unexpected("tray icon exists: " + spec.id);
    auto ind = std::make_unique<Indicator>();
    const std::string icon = spec.icon.value_or("image-x-generic");
    ind->indicator =
        spec.icon_theme_path.empty()
            ? app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          spec.icon_theme_path.c_str());
    if (ind->indicator == nullptr) return std::unexpected("cannot create the tray icon");
    // Both fields must be in the record before set_menu_of runs, as it reads activate_item. The id
    // is not moved, because it is still needed as the map key below.
    ind->on_menu = std::move(spec.on_menu);
    ind->activate_item = std::move(spec.activate_item);
    app_indicator_set_title(ind->indicator, spec.tooltip.c_str());
    set_menu_of(*ind, spec.menu);
    // An indicator starts out passive, so it appears only now, with its title and menu in place.
    app_indicator_set_status(ind->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays_.emplace(spec.id, std::move(ind));
    return {};
  }

  std::expected<void, std::string> set_menu(std::string_view id, std::vector<TrayMenuItem> menu) override {
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return std::unexpected("no tray icon " + std::string(id));
    // The record stays the same, so the new entries reach the on_menu given at creation.
    set_menu_of(*it->second, menu);
    return {};
  }

  void remove(std::string_view id) override {
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return;
    // Hides the icon before the host gives up its reference.
    app_indicator_set_status(it->second->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(it->second->indicator);
    // The menu's items point at the record; keep it for the process's life.
    retired_.push_back(std::move(it->second));
    // The map holds just an emptied pointer by now; erasing it makes the id free for another
    // create().
    trays_.erase(it);
  }

 private:
  // The records are held by pointer, so their addresses stay the same when one moves to retired_,
  // and the entries' owner pointers remain valid.
  std::map<std::string, std::unique_ptr<Indicator>> trays_;
  std::vector<std::unique_ptr<Indicator>> retired_;
};

}  // namespace

std::shared_ptr<TrayHost> make_indicator_tray() { return std::make_shared<IndicatorHost>(); }

bool FakeTrayHost::exists(std::string_view id) const {
  return std::any_of(trays.begin(), trays.end(), [&](const TraySpec& t) { return t.id == id; });
}

std::expected<void, std::string> FakeTrayHost::create(TraySpec spec) {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  // Counts successful creations only, as a set fail_with returns before this.
  ++creates;
  trays.push_back(std::move(spec));
  return {};
}

std::expected<void, std::string> FakeTrayHost::set_menu(std::string_view id, std::vector<TrayMenuItem> menu) {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  for (auto& t : trays)
    if (t.id == id) {
      ++menu_sets;
      t.menu = std::move(menu);
      return {};
    }
  return std::unexpected("no tray icon " + std::string(id));
}

// An unknown id is ignored, as in the indicator host, and fail_with has no effect here.
void FakeTrayHost::remove(std::string_view id) {
  std::erase_if(trays, [&](const TraySpec& t) { return t.id == id; });
}

}  // namespace marlun::platform
