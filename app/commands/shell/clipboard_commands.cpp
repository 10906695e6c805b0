/*
 * Passes text and pictures to the clipboard, fetches a thumbnail for an arbitrary path, and works
 * out where the application's folder lies. Clipboard failures come back with a message prefix
 * naming the failed step, whereas the thumbnail lookup folds every failure into none.
 */
#include "app/commands/shell/clipboard_commands.hpp"

#include <chrono>
#include <system_error>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "platform/os/known_folders.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

// Milliseconds since 1970, with the fraction cut off: 1234.9 ms gives 1234. Times before 1970
// become 0.
std::int64_t mtime_ms_of(const fs::file_time_type& t) {
  const auto since = fs::file_time_type::clock::to_sys(t).time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? ms : 0;
}

}  // namespace

std::expected<void, std::string> set_clipboard_text(platform::Clipboard& clipboard, const std::string& text) {
  auto r = clipboard.set_text(text);
  if (!r) return std::unexpected("không chép được: " + r.error());
  return {};
}

std::expected<void, std::string> copy_image_to_clipboard(platform::Clipboard& clipboard, const fs::path& path) {
  auto image = platform::decode_image_file_rgba(path, kMaxClipboardImageBytes);
  if (!image) return std::unexpected("Không đọc được ảnh: " + image.error());
  auto r = clipboard.set_image(*image);
  if (!r) return std::unexpected("Không ghi được vào bộ nhớ tạm: " + r.error());
  return {};
}

std::optional<std::string> thumbnail_for_path(Application& app, const fs::path& path) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::nullopt;
  // The error_code overloads report a file that vanishes between these calls as an error instead
  // of throwing.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const std::shared_ptr<ThumbnailService> thumbnails = app.services().thumbnails;
  if (!thumbnails) return std::nullopt;
  // An exception from the service also counts as "no thumbnail", in keeping with the other
  // failures.
  try {
    auto jpeg = thumbnails->load_thumbnail_jpeg(*state, path, size, mtime_ms_of(written), kPathThumbnailSide);
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
  } catch (...) {
    return std::nullopt;
  }
}

std::expected<fs::path, std::string> app_folder_path() {
  auto base = platform::pictures_dir();
  if (!base) {
    base = platform::home_dir();
    if (!base) return std::unexpected(std::move(base.error()));
  }
  fs::path folder = *base;
  // If the path cannot be resolved, the folder is used as the system gave it.
  if (auto canonical = canonicalize_plain_path(folder)) folder = std::move(*canonical);
  std::error_code ec;
  // is_directory is false on error too, so `ec` needs no check: an unreadable folder leads to the
  // default name.
  if (fs::is_directory(folder / kAppFolderPreferred, ec)) return folder / kAppFolderPreferred;
  return folder / kAppFolderDefault;
}

}  // namespace marlun::app
