#include "app/commands/items/item_services.hpp"

#include "app/runtime/item_platform.hpp"
#include "platform/os/installed.hpp"

namespace marlun::app {

namespace {

platform::Installed<MediaReaders> g_readers;
platform::Installed<ThumbnailService> g_thumbs;
platform::Installed<ExportEngine> g_export;
platform::Installed<XmpServices> g_xmp;
platform::Installed<ProofStarSync> g_proof;
platform::Installed<ItemPlatform> g_platform;

}  // namespace

std::string not_available_yet(std::string_view what) { return "not available yet: " + std::string(what); }

void install_media_readers(std::shared_ptr<MediaReaders> r) { g_readers.set(std::move(r)); }
void install_thumbnail_service(std::shared_ptr<ThumbnailService> s) { g_thumbs.set(std::move(s)); }
void install_export_engine(std::shared_ptr<ExportEngine> e) { g_export.set(std::move(e)); }
void install_xmp_services(std::shared_ptr<XmpServices> s) { g_xmp.set(std::move(s)); }
void install_proof_star_sync(std::shared_ptr<ProofStarSync> s) { g_proof.set(std::move(s)); }
void install_item_platform(std::shared_ptr<ItemPlatform> p) { g_platform.set(std::move(p)); }

std::shared_ptr<MediaReaders> media_readers() { return g_readers.get(); }
std::shared_ptr<ThumbnailService> thumbnail_service() { return g_thumbs.get(); }
std::shared_ptr<ExportEngine> export_engine() { return g_export.get(); }
std::shared_ptr<XmpServices> xmp_services() { return g_xmp.get(); }
std::shared_ptr<ProofStarSync> proof_star_sync() { return g_proof.get(); }
std::shared_ptr<ItemPlatform> item_platform() { return g_platform.get(); }

// ---- FakeItemPlatform ----

std::expected<void, std::string> FakeItemPlatform::set_clipboard_text(std::string text) {
  std::lock_guard lock(mutex);
  if (!clipboard_error.empty()) return std::unexpected(clipboard_error);
  clipboard_text = std::move(text);
  clipboard_image.clear();
  return {};
}

std::expected<void, std::string> FakeItemPlatform::copy_image_to_clipboard(std::string bytes) {
  std::lock_guard lock(mutex);
  if (!clipboard_error.empty()) return std::unexpected(clipboard_error);
  clipboard_image = std::move(bytes);
  clipboard_text.clear();
  return {};
}

std::vector<OpenWithApp> FakeItemPlatform::open_with_apps_for(const std::filesystem::path&) {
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
  if (!window_error.empty()) return std::unexpected(window_error);
  windows.push_back(request);
  destroy_handlers.push_back(std::move(on_destroyed));
  return {};
}

}  // namespace marlun::app
