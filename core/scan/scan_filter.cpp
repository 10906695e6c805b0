#include "core/scan/scan_filter.hpp"

#include <array>

#include "core/database/sqlite.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/media_extensions.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool ascii_iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != lower[i]) return false;
  return true;
}

bool ascii_iends_with(std::string_view s, std::string_view lower_suffix) {
  return s.size() >= lower_suffix.size() && ascii_iequals(s.substr(s.size() - lower_suffix.size()), lower_suffix);
}

// After the last dot, unless that dot begins the name; none when not valid UTF-8.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto ext = name.substr(dot + 1);
  if (utf8_error_offset(ext)) return std::nullopt;
  return ext;
}

}  // namespace

ScanSwitches scan_switches_for_kind(std::string_view folder_kind) {
  return ScanSwitches{folder_kind == "import", folder_kind == "bookmarks"};
}

bool is_scannable_entry(const ScanSwitches& switches, const WalkEntry& entry) {
  if (entry.is_error) return true;  // the walk reports it
  if (entry.name.starts_with('.')) return false;
  if (entry.is_symlink) return false;  // scans never follow links
  // Capture One keeps its settings beside the photos; nothing in there is a photo of the library.
  if (entry.is_dir) return !ascii_iequals(entry.name, "captureone");
  if (switches.skip_thumbnail_pngs && ascii_iends_with(entry.name, "_thumbnail.png")) return false;
  const auto ext = extension_of(entry.name);
  if (!ext) return false;
  if (switches.links_only) return ascii_iequals(*ext, "url");
  return is_media_extension(*ext);
}

std::optional<FolderKindRecord> find_folder_containing_path(std::vector<FolderKindRecord> folders,
                                                            std::string_view file_path) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!path_lies_inside(file_path, folders[i].path)) continue;
    if (!best || folders[i].path.size() >= folders[*best].path.size()) best = i;
  }
  if (!best) return std::nullopt;
  return std::move(folders[*best]);
}

Result<FinalDirEntries> FinalDirEntries::open(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));
  return FinalDirEntries(std::move(it));
}

std::optional<std::string> FinalDirEntries::next(std::string_view target) {
  while (it_ && *it_ != fs::directory_iterator()) {
    const fs::directory_entry entry = **it_;
    std::error_code ec;
    it_->increment(ec);
    if (ec) it_.reset();  // the listing can't go on: close it

    std::error_code sec;
    const auto status = entry.symlink_status(sec);
    if (sec || !fs::is_directory(status)) continue;
    std::string name = entry.path().filename().native();
    if (utf8_error_offset(name)) continue;
    if (same_folded_path(name, target)) return name;
  }
  it_.reset();
  return std::nullopt;
}

}  // namespace marlun
