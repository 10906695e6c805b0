/*
 * Opens paths and URLs with their default application through GIO, and shows a file in the file
 * manager over D-Bus, with xdg-open on its folder as the fallback. Paths are turned into file URIs
 * first, so both kinds of open end in the same launch function. The D-Bus steps are synchronous
 * and hold the calling thread until they finish. The recording opener stores requests and starts
 * nothing.
 */
#include "platform/desktop/open.hpp"

#include <gio/gio.h>

#include "platform/desktop/gerror.hpp"
#include "platform/os/spawn.hpp"

namespace marlun::platform {

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> launch_uri(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) return std::unexpected("open: " + take_error(error));
  return {};
}

class DesktopOpener final : public Opener {
 public:
  explicit DesktopOpener(std::shared_ptr<Spawner> spawner) : spawner_(std::move(spawner)) {}

  std::expected<void, std::string> open_path(const fs::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    // The result owns its text and does not point into uri, so uri can be freed before r is
    // returned.
    auto r = launch_uri(uri);
    g_free(uri);
    return r;
  }

  std::expected<void, std::string> open_url(const std::string& url) override { return launch_uri(url.c_str()); }

  std::expected<void, std::string> reveal(const fs::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus != nullptr) {
      const char* uris[] = {uri, nullptr};
      // Waits at most 5000 ms for the reply. The "^as" in the format reads a C array up to its
      // null pointer, which is why uris ends with one. The new variant is floating and the call
      // takes it over, so it is not released here.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply != nullptr) {
        g_variant_unref(reply);
        shown = true;
      }
      g_object_unref(bus);
    }
    // An error from the bus or from the call is dropped, because the fallback below then decides
    // the result.
    if (error != nullptr) g_error_free(error);
    g_free(uri);
    if (shown) return {};
    // No file manager on the bus: at least open the folder.
    auto r = spawner_->spawn_and_reap({"xdg-open", path.parent_path().string()}, "file-manager");
    // For /a/b.txt the fallback opens /a, so the file itself is not selected.
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::shared_ptr<Spawner> spawner_;
};

}  // namespace

std::shared_ptr<Opener> make_desktop_opener(std::shared_ptr<Spawner> spawner) {
  return std::make_shared<DesktopOpener>(std::move(spawner));
}

std::expected<void, std::string> RecordingOpener::open_path(const fs::path& path) {
  if (!fail_with.empty()) return std::unexpected("open: " + fail_with);
  requests.push_back({"open", path.string()});
  return {};
}

std::expected<void, std::string> RecordingOpener::open_url(const std::string& url) {
  if (!fail_with.empty()) return std::unexpected("open: " + fail_with);
  requests.push_back({"url", url});
  return {};
}

// With fail_with set to "x" the error reads "file-manager: x" and nothing is recorded.
std::expected<void, std::string> RecordingOpener::reveal(const fs::path& path) {
  if (!fail_with.empty()) return std::unexpected("file-manager: " + fail_with);
  requests.push_back({"reveal", path.string()});
  return {};
}

}  // namespace marlun::platform
