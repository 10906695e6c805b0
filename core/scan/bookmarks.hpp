#pragma once
// Web pages saved as bookmark items: a ".url" file in the library's bookmarks
// folder, with an optional cover picture in a hidden ".covers" folder beside it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

inline constexpr std::size_t kMaxBookmarkCoverBytes = 10 * 1024 * 1024;
inline constexpr int kMaxBookmarkNameNumber = 999;
inline constexpr std::size_t kMaxBookmarkStemBytes = 120;

struct BookmarkCover {
  std::string bytes;
  std::string ext;  // derived by the caller from the picture's content
};

struct BookmarkRequest {
  std::string url;
  std::optional<std::string> title;
  std::optional<BookmarkCover> cover;
};

struct SavedBookmark {
  std::int64_t item_id = 0;
  bool existed = false;  // an item for the address was there; nothing was written
  friend bool operator==(const SavedBookmark&, const SavedBookmark&) = default;
};

// Writes all of content to an open file and flushes it to the disk. Tests
// replace it to make a write fail.
using BookmarkFileWriter = std::function<Status(int fd, std::string_view content)>;
Status write_and_sync(int fd, std::string_view content);

// http:// or https:// (any letter case), 7 to 4096 bytes, something after
// "://", no control, blank or other white space anywhere.
bool is_http_url(std::string_view url);

// The file name stem of a bookmark: the title, else the address's host, made
// safe as a file name and cut to 120 bytes; "bookmark" when nothing is left.
std::string bookmark_file_stem(std::string_view url, const std::optional<std::string>& title);

// A present, untrashed bookmark item whose url is exactly `url`, lowest id.
Result<std::optional<std::int64_t>> find_bookmark_item_by_url(LibraryDb& db, std::string_view url);
// The first folder of kind "bookmarks" in folder-list order.
Result<std::optional<FolderRow>> find_bookmarks_folder(LibraryDb& db);
// The bookmarks folder with its directory made; without one, default_dir is
// made and added as the folder "Bookmark".
Result<FolderRow> ensure_bookmarks_folder(LibraryDb& db, const platform::VolumeProvider& volumes,
                                          const std::filesystem::path& default_dir);

// The cover beside a bookmark file, written whole under a temporary name and
// renamed over an older one.
Status save_bookmark_cover(const std::filesystem::path& bookmark, std::string_view bytes, std::string_view ext,
                           const BookmarkFileWriter& writer = write_and_sync);

// The cover of a bookmark file (jpg, png, webp, gif in that order); touches no database.
std::optional<std::filesystem::path> find_bookmark_cover(const std::filesystem::path& bookmark);

// A new ".url" file under a free name, registered, with the item's address
// and title set; an address already saved gives its item back untouched.
// A ".url" file that could not be written whole or registered is removed.
Result<SavedBookmark> save_bookmark_item(LibraryDb& db, const platform::VolumeProvider& volumes,
                                         const std::filesystem::path& default_dir, const BookmarkRequest& request,
                                         const BookmarkFileWriter& writer = write_and_sync);

}  // namespace marlun
