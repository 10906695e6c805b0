#pragma once
// What one plugin call reaches of the application: the selection and the
// library key as they were when the call began, and three events to the main
// window through which a plugin acts on it without any access to its page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/library_methods.hpp"

namespace marlun::app {

class Application;

// Bytes outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX, upper-case hex.
std::string percent_encode_component(std::string_view text);

class AppPluginHost final : public plugin::PluginHost {
 public:
  AppPluginHost(Application& app, std::vector<std::int64_t> selection, std::string library_key)
      : app_(app), selection_(std::move(selection)), library_key_(std::move(library_key)) {}
  // The host of a call from now: the plugin-visible selection and the open
  // library's key, each empty when there is none.
  static AppPluginHost for_call(Application& app);

  std::vector<std::int64_t> selected_ids() override { return selection_; }
  void select_items(std::vector<std::int64_t> ids) override;
  void open_item(std::int64_t item_id) override;
  void notify(std::string_view plugin_id, std::string_view text) override;
  void open_external(std::string_view url) override;
  std::string language() override { return "vi"; }
  std::string theme() override { return "dark"; }
  std::string image_url(std::string_view kind, std::int64_t item_id) override;

 private:
  Application& app_;
  std::vector<std::int64_t> selection_;
  std::string library_key_;
};

}  // namespace marlun::app
