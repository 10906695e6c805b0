#pragma once
// The clipboard (text and pictures), a cached thumbnail of any file, and the
// application's own folder under the user's Pictures folder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/runtime/application.hpp"
#include "platform/desktop/clipboard.hpp"

namespace marlun::app {

inline constexpr std::size_t kMaxClipboardImageBytes = 512ull * 1024 * 1024;
inline constexpr std::uint32_t kPathThumbnailSide = 1024;
inline constexpr const char* kAppFolderPreferred = "Marlun Quarn";
inline constexpr const char* kAppFolderDefault = "Marlun";

// "không chép được: {}" on failure.
std::expected<void, std::string> set_clipboard_text(platform::Clipboard& clipboard, const std::string& text);
// "Không đọc được ảnh: {}" when the file cannot be decoded (or is too large),
// "Không ghi được vào bộ nhớ tạm: {}" when the clipboard refuses it.
std::expected<void, std::string> copy_image_to_clipboard(platform::Clipboard& clipboard,
                                                         const std::filesystem::path& path);

// The thumbnail cache's 1024-pixel JPEG of a file outside the library, from
// the application's thumbnail service; none on any failure.
std::optional<std::string> thumbnail_for_path(Application& app, const std::filesystem::path& path);

// "Marlun Quarn" under Pictures when that folder exists, else "Marlun" there
// (neither checked nor created); the home folder stands in for Pictures.
std::expected<std::filesystem::path, std::string> app_folder_path();

}  // namespace marlun::app
