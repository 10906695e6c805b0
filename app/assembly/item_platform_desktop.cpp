/*
 * Carries out the item actions on the desktop by passing them to the clipboard, to the platform's
 * application functions and to the window opener it was built with. Failures come back as error
 * texts; those of the image, file and launch actions get a Vietnamese prefix saying what could not
 * be done, followed by the cause. The clipboard is shared with whoever supplied it and is used
 * without a null check, so it must be given.
 */
#include "app/assembly/item_platform_desktop.hpp"

#include <cstdint>
#include <span>

#include "app/commands/items/item_services.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/open_with.hpp"

namespace marlun::app {

namespace {

class DesktopItemPlatform final : public ItemPlatform {
 public:
  DesktopItemPlatform(ItemWindowOpener open_window, std::shared_ptr<platform::Clipboard> clipboard)
      : open_window_(std::move(open_window)), clipboard_(std::move(clipboard)) {}

  std::expected<void, std::string> set_clipboard_text(std::string text) override {
    // The `app::` is needed: inside the class the bare name would find this method, which hides
    // the free function.
    return app::set_clipboard_text(*clipboard_, text);
  }

  std::expected<void, std::string> copy_image_to_clipboard(std::string bytes) override {
    // A view of `bytes`, not a copy; it holds because `bytes` lives until the method returns. The
    // decoder is given the clipboard's size limit along with it.
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto image = platform::decode_image_bytes_rgba(data, kMaxClipboardImageBytes);
    if (!image) return std::unexpected("Không đọc được ảnh: " + image.error());
    if (auto r = clipboard_->set_image(*image); !r)
      return std::unexpected("Không ghi được vào bộ nhớ tạm: " + r.error());
    return {};
  }

  std::expected<void, std::string> copy_files_to_clipboard(std::vector<std::filesystem::path> files) override {
    if (auto r = clipboard_->set_files(files); !r)
      return std::unexpected("Không ghi được vào bộ nhớ tạm: " + r.error());
    return {};
  }

  std::vector<OpenWithApp> open_with_apps_for(const std::filesystem::path& file) override {
    std::vector<OpenWithApp> out;
    // Taken by non-const reference so that the name and id can be moved out instead of copied. No
    // applications gives an empty list, not an error.
    for (auto& a : platform::applications_for_file(file))
      out.push_back(OpenWithApp{std::move(a.name), std::move(a.id), a.is_default});
    return out;
  }

  std::expected<void, std::string> launch_with(const OpenWithApp& app,
                                               const std::vector<std::filesystem::path>& files) override {
    // `app.path` says which application to launch; `files` are what it is to open.
    if (auto r = platform::launch_application(app.path, files); !r)
      return std::unexpected("Không mở được bằng " + app.name + ": " + r.error());
    return {};
  }

  std::expected<void, std::string> create_item_window(const ItemWindowRequest& request,
                                                      std::function<void()> on_destroyed) override {
    // Calling an empty std::function would throw, so a missing opener is answered as an error
    // first, and on_destroyed is then never called.
    if (!open_window_) return std::unexpected(not_available_yet("item windows"));
    return open_window_(request, std::move(on_destroyed));
  }

 private:
  ItemWindowOpener open_window_;
  std::shared_ptr<platform::Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<ItemPlatform> make_desktop_item_platform(ItemWindowOpener open_window,
                                                         std::shared_ptr<platform::Clipboard> clipboard) {
  return std::make_shared<DesktopItemPlatform>(std::move(open_window), std::move(clipboard));
}

}  // namespace marlun::app
