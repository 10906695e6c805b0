#pragma once
// What the item actions need of the desktop: the clipboard, the list of
// applications that open a file and a launch with one of them, and item
// windows. The desktop assembly gives the application its implementation as
// a service; tests give it FakeItemPlatform.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::app {

struct OpenWithApp {
  std::string name;
  std::string path;  // handed back by open_with_app as `app`
  bool is_default = false;
  friend bool operator==(const OpenWithApp&, const OpenWithApp&) = default;
};
constexpr auto json_record(const OpenWithApp*) {
  return json::record<OpenWithApp>("struct OpenWithApp", json::field<&OpenWithApp::name>("name"),
                                   json::field<&OpenWithApp::path>("path"),
                                   json::field<&OpenWithApp::is_default>("isDefault"));
}

struct ItemWindowRequest {
  std::string label{};
  std::string page{};  // "index.html"
  std::string title{};
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;  // logical pixels
  bool resizable = true;
  // A pin's window: its top-left corner (logical pixels), and a frameless,
  // see-through window above the others, on every workspace, off the taskbar.
  std::optional<double> x{}, y{};
  bool floating = false;
};

class ItemPlatform {
 public:
  virtual ~ItemPlatform() = default;
  // Errors are the full texts the user sees: "không chép được: ...",
  // "Không đọc được ảnh: ...", "Không ghi được vào bộ nhớ tạm: ...".
  virtual std::expected<void, std::string> set_clipboard_text(std::string text) = 0;
  // The bytes of an image file; decoded and offered as an image.
  virtual std::expected<void, std::string> copy_image_to_clipboard(std::string bytes) = 0;
  // The files, for a paste in the file manager or another program to copy.
  virtual std::expected<void, std::string> copy_files_to_clipboard(std::vector<std::filesystem::path> files) = 0;
  virtual std::vector<OpenWithApp> open_with_apps_for(const std::filesystem::path& file) = 0;
  virtual std::expected<void, std::string> launch_with(const OpenWithApp& app,
                                                       const std::vector<std::filesystem::path>& files) = 0;
  // `on_destroyed` runs once when the window is gone.
  virtual std::expected<void, std::string> create_item_window(const ItemWindowRequest& request,
                                                              std::function<void()> on_destroyed) = 0;
};

// Default applications first, then by lower-cased name; stable. Repeated paths are dropped first.
bool compare_open_with_apps(const OpenWithApp& a, const OpenWithApp& b);
std::vector<OpenWithApp> sort_open_with_apps(std::vector<OpenWithApp> apps);

// Records what it is asked; answers from its fields.
class FakeItemPlatform final : public ItemPlatform {
 public:
  std::expected<void, std::string> set_clipboard_text(std::string text) override;
  std::expected<void, std::string> copy_image_to_clipboard(std::string bytes) override;
  std::expected<void, std::string> copy_files_to_clipboard(std::vector<std::filesystem::path> files) override;
  std::vector<OpenWithApp> open_with_apps_for(const std::filesystem::path& file) override;
  std::expected<void, std::string> launch_with(const OpenWithApp& app,
                                               const std::vector<std::filesystem::path>& files) override;
  std::expected<void, std::string> create_item_window(const ItemWindowRequest& request,
                                                      std::function<void()> on_destroyed) override;

  std::mutex mutex;
  std::string clipboard_text;
  std::string clipboard_image;
  std::vector<std::filesystem::path> clipboard_files;
  std::string clipboard_error;  // non-empty: clipboard writes fail with it
  // Windows fail with `window_error` once this many were made (all when none).
  std::optional<std::size_t> windows_before_error;
  std::vector<OpenWithApp> apps;
  std::vector<std::pair<OpenWithApp, std::vector<std::filesystem::path>>> launches;
  std::string window_error;  // non-empty: window creation fails with it
  std::vector<ItemWindowRequest> windows;
  std::vector<std::function<void()>> destroy_handlers;
};

}  // namespace marlun::app
