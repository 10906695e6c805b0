/*
 * Builds the "not available yet" refusal text and implements an item platform that lives wholly in
 * memory. Its clipboard, launch and window calls record what they were given instead of reaching
 * the desktop, and preset error texts make the clipboard and window calls fail. One mutex guards
 * each call, so calls from several threads do not mix their changes.
 */
#include "app/commands/items/item_services.hpp"

#include "app/runtime/item_platform.hpp"

namespace marlun::app {

std::string not_available_yet(std::string_view what) { return "not available yet: " + std::string(what); }

// ---- FakeItemPlatform ----

std::expected<void, std::string> FakeItemPlatform::set_clipboard_text(std::string text) {
  std::lock_guard lock(mutex);
  // Checked before anything is stored, so a failing copy leaves the earlier clipboard contents as
  // they were.
  if (!clipboard_error.empty()) return std::unexpected(clipboard_error);
  clipboard_text = std::move(text);
  // The clipboard holds one kind of content at a time, so each successful copy empties the other
  // two.
  clipboard_image.clear();
  clipboard_files.clear();
  return {};
}

std::expected<void, std::string> FakeItemPlatform::copy_image_to_clipboard(std::string bytes) {
  std::lock_guard lock(mutex);
  if (!clipboard_error.empty()) return std::unexpected(clipboard_error);
  clipboard_image = std::move(bytes);
  clipboard_text.clear();
  clipboard_files.clear();
  return {};
}

std::expected<void, std::string> FakeItemPlatform::copy_files_to_clipboard(std::vector<std::filesystem::path> files) {
  std::lock_guard lock(mutex);
  if (!clipboard_error.empty()) return std::unexpected(clipboard_error);
  clipboard_files = std::move(files);
  clipboard_text.clear();
  clipboard_image.clear();
  return {};
}

std::vector<OpenWithApp> FakeItemPlatform::open_with_apps_for(const std::filesystem::path&) {
  // The path is ignored: every file gets the same list.
  std::lock_guard lock(mutex);
  return apps;
}

std::expected<void, std::string> FakeItemPlatform::launch_with(const OpenWithApp& app,
                                                               const std::vector<std::filesystem::path>& files) {
  std::lock_guard lock(mutex);
  launches.emplace_back(app, files);
  return {};
}

std::expected<void, std::string> FakeItemPlatform::create_item_window(const ItemWindowRequest& request,
                                                                      std::function<void()> on_destroyed) {
  std::lock_guard lock(mutex);
  // With windows_before_error at 2, two windows open and the third call fails; unset, the first
  // call already fails. An empty window_error turns this off.
  if (!window_error.empty() && (!windows_before_error || windows.size() >= *windows_before_error))
    return std::unexpected(window_error);
  windows.push_back(request);
  // Pushed together with the request, so both share an index; the handler is kept here, not run.
  destroy_handlers.push_back(std::move(on_destroyed));
  return {};
}

}  // namespace marlun::app
