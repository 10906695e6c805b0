/*
 * Saves web addresses as .url shortcut files in a bookmarks folder and registers them as library
 * items. A save checks the address, returns an existing item if one matches, and otherwise makes
 * sure of the folder, derives a file name, writes the file, tries the cover and only then
 * registers the file and sets its address and title. Covers live in a .covers directory beside the
 * bookmark, named after the full file name, which is how the lookup finds them again. Both kinds
 * of file go through one write helper, whose writer the caller can replace.
 */
#include "core/scan/bookmarks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/base/diag.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_edits.hpp"
#include "core/scan/register_file.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinUrlBytes = 7;
constexpr std::size_t kMaxUrlBytes = 4096;
constexpr std::array<std::string_view, 4> kCoverExtensions = {"jpg", "png", "webp", "gif"};

// Covers the C0 controls, DEL and the C1 controls. The lower bound keeps negative decode results
// out.
bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

// Folds only the text, so the prefix must be given in lower case.
bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// The fd is closed on every path; the caller decides what becomes of the file.
Status write_new_file(int fd, std::string_view content, const BookmarkFileWriter& writer) {
  // An empty writer selects write_and_sync.
  auto written = writer ? writer(fd, content) : write_and_sync(fd, content);
  // A close error is reported only when the write succeeded, so that an earlier write error is not
  // replaced by a later one.
  if (::close(fd) != 0 && written) return fail(CoreError::io_last());
  return written;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

// Loops because one write may take only part of the content; an interrupted call is retried with
// what is left. The sync makes success mean that the data was flushed, not just handed to the
// system.
Status write_and_sync(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(CoreError::io_last());
  return {};
}

bool is_http_url(std::string_view url) {
  if (url.size() < kMinUrlBytes || url.size() > kMaxUrlBytes) return false;
  const bool http = ascii_iequal_prefix(url, "http://");
  const bool https = url.size() > kMinUrlBytes && ascii_iequal_prefix(url, "https://");
  if (!http && !https) return false;
  const auto sep = url.find("://");
  if (sep + 3 >= url.size()) return false;
  for (std::size_t i = 0; i < url.size();) {
    const UChar32 c = utf8::decode_at(url, i);
    // Malformed UTF-8 gives a negative value. Refusing controls and white space also keeps a line
    // break from adding lines to the shortcut file, where the address is written as is.
    if (c < 0 || is_control(c) || c == 0x20 || u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string bookmark_file_stem(std::string_view url, const std::optional<std::string>& title) {
  std::string_view source = title ? trim_unicode_white_space(*title) : std::string_view();
  if (source.empty()) {
    const auto sep = url.find("://");
    source = sep == std::string_view::npos ? url : url.substr(sep + 3);
    source = source.substr(0, source.find_first_of("/?#"));
  }

  // Characters no file name may hold become blanks; runs of white space become one blank.
  std::string joined;
  bool pending_blank = false;
  for (std::size_t i = 0; i < source.size();) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(source, i);
    const bool blank =
        c < 0 || is_control(c) || u_isUWhiteSpace(c) ||
        (c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos);
    if (blank) {
      // A blank is only noted here and written before the next kept character, so leading and
      // trailing ones vanish: " a/ b? " gives "a b".
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined += ' ';
    pending_blank = false;
    joined.append(source.substr(start, i - start));
  }

  // A leading dot would hide the file.
  std::string_view rest = joined;
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  rest = trim_unicode_white_space(rest);

  // After each decode i is the end of that character, so cut is the last character boundary within
  // the limit and no UTF-8 sequence is split.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < rest.size();) {
    utf8::decode_at(rest, i);
    if (i > kMaxBookmarkStemBytes) break;
    cut = i;
  }
  rest = rest.substr(0, cut);
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ' ')) rest.remove_suffix(1);
  // A title such as "..." is stripped to nothing and takes this fallback.
  return rest.empty() ? std::string("bookmark") : std::string(rest);
}

// Compares the address as exact text. Missing and trashed items do not count, so saving such an
// address again makes a new item; among several matches the lowest id wins.
Result<std::optional<std::int64_t>> find_bookmark_item_by_url(LibraryDb& db, std::string_view url) {
  return db.read([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    auto st = TRY(c.prepare_cached(
        "SELECT i.id FROM items i JOIN folders f ON f.id=i.folder_id WHERE f.kind='bookmarks' AND i.ext='url' "
        "AND i.url=? AND i.missing=0 AND i.trashed_at_ms IS NULL ORDER BY i.id LIMIT 1"));
    TRY_VOID(st.bind_args(url));
    return st.query_optional([](db::Row r) { return r.i64(0); });
  });
}

Result<std::optional<FolderRow>> find_bookmarks_folder(LibraryDb& db) {
  for (auto& folder : TRY(list_source_folders(db)))
    if (folder.kind == "bookmarks") return std::optional(std::move(folder));
  return std::optional<FolderRow>();
}

Result<FolderRow> ensure_bookmarks_folder(LibraryDb& db, const platform::VolumeProvider& volumes,
                                          const fs::path& default_dir) {
  std::error_code ec;
  if (auto found = TRY(find_bookmarks_folder(db))) {
    // The row can outlive its directory, so the directory is created again if it is gone.
    fs::create_directories(found->path, ec);
    if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));
    return std::move(*found);
  }
  fs::create_directories(default_dir, ec);
  if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));
  auto folder = TRY(add_source_folder(db, volumes, default_dir, "bookmarks", std::string("Bookmark")));
  // The returned row can have another kind when the directory is already a source folder;
  // bookmarks are not put there.
  if (folder.kind != "bookmarks")
    return fail(
        CoreError::invalid_argument(fmt::format("{} is already a source folder, cannot hold bookmarks", folder.path)));
  return folder;
}

Status save_bookmark_cover(const fs::path& bookmark, std::string_view bytes, std::string_view ext,
                           const BookmarkFileWriter& writer) {
  // Lower case here matches the spelling find_bookmark_cover looks for, so "PNG" is stored as
  // "png".
  const std::string lower = to_lower_ascii(ext);
  if (std::ranges::find(kCoverExtensions, lower) == kCoverExtensions.end())
    return fail(CoreError::invalid_argument("cover format not supported: " + lower));
  if (bytes.empty() || bytes.size() > kMaxBookmarkCoverBytes)
    return fail(CoreError::invalid_argument("cover is empty or too large"));
  if (!bookmark.has_parent_path()) return fail(CoreError::invalid_argument("no parent"));
  const fs::path covers = bookmark.parent_path() / ".covers";
  std::error_code ec;
  fs::create_directories(covers, ec);
  if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));

  std::string base = bookmark.filename().native();
  if (utf8_error_offset(base)) base = "bookmark.url";
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  // Process id and time keep the names of concurrent saves apart. Staying in the same directory
  // lets the rename replace the final file in one step, so a reader does not meet a half-written
  // cover.
  const fs::path temp = covers / fmt::format(".{}.{}.{}-{}.part", base, lower, ::getpid(), nanos);
  const fs::path final_path = covers / fmt::format("{}.{}", base, lower);

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(CoreError::io_last());
  if (auto written = write_new_file(fd, bytes, writer); !written) {
    fs::remove(temp, ec);
    return written;
  }
  // Replaces an earlier cover with the same extension; covers with other extensions stay.
  fs::rename(temp, final_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(CoreError::io(IoError::from_error_code(ec)));
  }
  return {};
}

std::optional<fs::path> find_bookmark_cover(const fs::path& bookmark) {
  if (!bookmark.has_filename() || !bookmark.has_parent_path()) return std::nullopt;
  const std::string name = bookmark.filename().native();
  if (utf8_error_offset(name)) return std::nullopt;
  const fs::path covers = bookmark.parent_path() / ".covers";
  // The order of kCoverExtensions decides when several covers exist: jpg is taken before png.
  for (auto ext : kCoverExtensions) {
    fs::path candidate = covers / fmt::format("{}.{}", name, ext);
    std::error_code ec;
    // Looks at the entry itself without following links, so a symlink is seen as one and skipped.
    const auto st = fs::symlink_status(candidate, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st)) continue;
    return candidate;
  }
  return std::nullopt;
}

Result<SavedBookmark> save_bookmark_item(LibraryDb& db, const platform::VolumeProvider& volumes,
                                         const fs::path& default_dir, const BookmarkRequest& request,
                                         const BookmarkFileWriter& writer) {
  const std::string url(trim_unicode_white_space(request.url));
  if (!is_http_url(url)) return fail(CoreError::invalid_argument("bookmark URL must be http(s)"));
  // The flag true marks an item that was already there; its title and cover are left as they are,
  // whatever the request holds.
  if (auto existing = TRY(find_bookmark_item_by_url(db, url))) return SavedBookmark{*existing, true};

  const FolderRow folder = TRY(ensure_bookmarks_folder(db, volumes, default_dir));
  const std::string stem = bookmark_file_stem(url, request.title);

  fs::path file;
  int fd = -1;
  // O_EXCL makes the existence check and the creation one step, so two saves cannot claim the same
  // name. Only a taken name moves on to the next number: "a.url", then "a (2).url"; other errors
  // end the save.
  for (int n = 1; n <= kMaxBookmarkNameNumber && fd < 0; ++n) {
    file = fs::path(folder.path) / (n == 1 ? fmt::format("{}.url", stem) : fmt::format("{} ({}).url", stem, n));
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return fail(CoreError::io_last());
  }
  if (fd < 0) return fail(CoreError::invalid_argument(fmt::format("too many bookmarks named {}", stem)));

  // A half-written shortcut would be registered as a bookmark without an address.
  if (auto written = write_new_file(fd, fmt::format("[InternetShortcut]\r\nURL={}\r\n", url), writer); !written) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return fail(written.error());
  }

  if (request.cover) {
    // A cover that fails to save is only logged, and the bookmark is still kept.
    if (auto saved = save_bookmark_cover(file, request.cover->bytes, request.cover->ext, writer); !saved)
      diag::warn(fmt::format("bookmark cover {}: {}", path_text_lossy(file), saved.error().display()));
  }

  auto row = register_file_path(db, file);
  // Without a row the file would be left behind with no item returned for it, so it is removed.
  if (!row) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return fail(row.error());
  }
  // find_bookmark_item_by_url matches on this field, so a later save of the same address depends
  // on it.
  TRY_VOID(set_item_text_field(db, row->id, ItemTextField::Url, url));
  if (request.title) {
    const auto title = trim_unicode_white_space(*request.title);
    // A blank title is not set, just as it is passed over for the file name.
    if (!title.empty()) TRY_VOID(set_item_title(db, row->id, title));
  }
  return SavedBookmark{row->id, false};
}

}  // namespace marlun
