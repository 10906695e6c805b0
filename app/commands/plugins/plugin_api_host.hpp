#pragma once
// What one plugin call reaches of the application: the selection and the
// library as they were when the call began, the events to the main window
// through which a plugin acts on it without any access to its page, and the
// calling view itself: its window, and the image addresses its page loads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/state.hpp"
#include "plugin/api_methods.hpp"

namespace marlun::app {

class Application;

// Bytes outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX, upper-case hex.
std::string percent_encode_component(std::string_view text);

class AppPluginHost final : public plugin::PluginHost {
 public:
  AppPluginHost(Application& app, std::vector<std::int64_t> selection, SessionHandle session, std::string view = {})
      : app_(app), selection_(std::move(selection)), session_(std::move(session)), view_(std::move(view)) {}
  // The host of a call from now: the plugin-visible selection and the open
  // library, each empty when there is none.
  static AppPluginHost for_call(Application& app);
  // The same, on the library the call holds, from the web view `view`.
  static AppPluginHost for_call(Application& app, SessionHandle session, std::string view = {});

  std::vector<std::int64_t> selected_ids() override { return selection_; }
  void select_items(std::vector<std::int64_t> ids) override;
  void open_item(std::int64_t item_id) override;
  void notify(std::string_view plugin_id, std::string_view text) override;
  void open_external(std::string_view url) override;
  std::string language() override { return "vi"; }
  std::string theme() override { return "dark"; }
  // In the form the calling view's page loads; without a calling view, the
  // form no keyed scheme serves.
  std::string image_url(std::string_view kind, std::int64_t item_id) override;
  // "library-changed", unless another library was opened since the call began.
  void library_changed() override;
  // On the main loop, for a call from a plugin's window or service window.
  std::optional<plugin::ApiResult<json::Value>> on_window(plugin::WindowWork work) override;
  const SessionHandle& session() const { return session_; }

 private:
  Application& app_;
  std::vector<std::int64_t> selection_;
  SessionHandle session_;
  std::string view_;
};

}  // namespace marlun::app
