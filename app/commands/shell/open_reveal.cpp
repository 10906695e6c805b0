/*
 * Checks paths and addresses before they reach the desktop's opener. Web addresses are tested
 * character by character and then passed on with their quotes escaped; library paths are resolved
 * first and then matched against the source folders in the database. The extension helpers only
 * classify a name and open nothing.
 */
#include "app/commands/shell/open_reveal.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/database/folders.hpp"
#include "core/paths/paths.hpp"
#include "core/text/utf8.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 41> kOpenableExtensions{
    "arw",  "cr2",  "cr3", "nef",  "nrw",  "dng", "raf",  "orf", "rw2",  "pef",  "srw", "3fr",  "iiq",  "jpg",
    "jpeg", "jfif", "jpe", "heic", "heif", "hif", "png",  "tif", "tiff", "webp", "gif", "bmp",  "psd",  "psb",
    "mov",  "mp4",  "m4v", "mp3",  "wav",  "aac", "flac", "m4a", "ttf",  "otf",  "ttc", "woff", "woff2"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<void, std::string> reveal_in_explorer(platform::Opener& opener, RevealMode mode, const fs::path& path) {
  return mode == RevealMode::Select ? opener.reveal(path) : opener.open_path(path);
}

bool is_openable_url(std::string_view url) {
  if (url.size() > kMaxOpenableUrlBytes) return false;
  const std::string head = ascii_lower(url.substr(0, 8));
  if (!head.starts_with("https://") && !head.starts_with("http://")) return false;
  std::size_t i = 0;
  while (i < url.size()) {
    // decode_at moves `i` past the character it reads, which is what advances the loop; a negative
    // result means malformed UTF-8 and refuses the whole URL.
    const UChar32 c = utf8::decode_at(url, i);
    if (c < 0) return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    // Covers Unicode spaces beyond ASCII, such as U+00A0 and U+3000.
    if (u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::expected<void, std::string> open_url_in_browser(platform::Opener& opener, std::string_view url) {
  if (!is_openable_url(url)) return std::unexpected(std::string(kOnlyHttpText));
  std::string address;
  address.reserve(url.size());
  for (char c : url) {
    // A double quote passes is_openable_url, being neither a control nor white space, so it is
    // escaped here.
    if (c == '"')
      address += "%22";
    else
      address += c;
  }
  return opener.open_url(address);
}

std::optional<std::string> open_default_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  // ".." needs its own test: its last dot is at index 1, so the check below would let it through
  // with an empty extension.
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.GZ" gives "gz" and ".profile" gives none. "name." gives an
  // empty extension, which is not in the openable list.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

bool is_default_openable_extension(std::string_view lower_ext) {
  return std::find(kOpenableExtensions.begin(), kOpenableExtensions.end(), lower_ext) != kOpenableExtensions.end();
}

// The path is resolved before the database is read, and the resolved form is both compared with
// the folders and revealed. An empty folder list therefore refuses every path.
std::expected<void, std::string> reveal_library_path(platform::Opener& opener, LibraryDb& db, const std::string& path) {
  auto resolved = canonicalize_plain_path(path);
  if (!resolved) {
    const CoreError& e = resolved.error();
    // An I/O error shows its own text rather than that of the CoreError around it.
    const std::string text = e.is(CoreError::Kind::Io) ? e.io_error().display() : e.display();
    return std::unexpected(fmt::format("{}: {}", path, text));
  }
  auto folders = list_source_folders(db);
  if (!folders) return std::unexpected(folders.error().display());
  const std::string target = resolved->string();
  for (const FolderRow& folder : *folders) {
    if (path_lies_inside(target, folder.path)) return reveal_in_explorer(opener, RevealMode::Select, *resolved);
  }
  return std::unexpected(std::string(kNotInLibraryText));
}

}  // namespace marlun::app
