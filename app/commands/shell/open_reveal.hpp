#pragma once
// Handing files and web addresses to the desktop: reveal a file in the file
// manager, open it with its default application, open a web address. Each
// command checks what it is given first: items of the open library, paths
// inside its source folders, plain http(s) links, a fixed list of file types.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/library_db.hpp"
#include "platform/desktop/open.hpp"

namespace marlun::app {

inline constexpr std::string_view kNotInLibraryText = "Đường dẫn không thuộc kho ảnh";
inline constexpr std::string_view kOnlyHttpText = "Chỉ mở được link http/https";
inline constexpr std::string_view kCannotOpenTypeText = "Không mở loại file này";
inline constexpr std::string_view kAppNotInstalledText = "App chưa được cài";
inline constexpr std::size_t kMaxOpenableUrlBytes = 4096;

enum class RevealMode {
  Select,  // the file shown selected in its folder
  Open,    // the path itself opened (a folder in the file manager, a file in its application)
};

// Used by every subsystem that shows its own files or folders.
std::expected<void, std::string> reveal_in_explorer(platform::Opener& opener, RevealMode mode,
                                                    const std::filesystem::path& path);

// http:// or https:// (ASCII case ignored), at most 4096 bytes, no white
// space and no control character anywhere.
bool is_openable_url(std::string_view url);
// Refuses what is_openable_url refuses; double quotes go as "%22".
std::expected<void, std::string> open_url_in_browser(platform::Opener& opener, std::string_view url);

// The extension `open_default` judges by, ASCII lower-cased; none for names
// without one (no dot, or only a leading one) and for "..".
std::optional<std::string> open_default_extension(const std::filesystem::path& path);
bool is_default_openable_extension(std::string_view lower_ext);

// `reveal_path`'s work: the path resolved and checked against the library's
// source folders, then revealed.
std::expected<void, std::string> reveal_library_path(platform::Opener& opener, LibraryDb& db, const std::string& path);

}  // namespace marlun::app
