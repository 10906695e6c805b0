#include "core/database/library_check.hpp"

#include <sqlite3.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace marlun {

namespace fs = std::filesystem;

namespace {

// What the report says at most: the first few findings name the damage well
// enough, and a badly damaged file yields thousands.
constexpr std::size_t kFindingsShown = 3;

bool is_damage_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return 0;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

Result<std::optional<std::string>> quick_check_library(LibraryDb& db) {
  auto found = db.read([](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = TRY(c.prepare("PRAGMA quick_check"));
    return st.collect([](const db::Row& r) -> Result<std::string> { return r.text(0); });
  });
  if (!found) {
    const CoreError& e = found.error();
    if (e.is(CoreError::Kind::Sqlite) && is_damage_code(e.sqlite_error().code))
      return std::optional<std::string>(e.sqlite_error().message);
    return fail(e);
  }
  if (found->empty() || (found->size() == 1 && found->front() == "ok")) return std::optional<std::string>();
  std::string detail;
  for (std::size_t i = 0; i < found->size() && i < kFindingsShown; ++i) {
    if (i > 0) detail += "; ";
    detail += (*found)[i];
  }
  if (found->size() > kFindingsShown) detail += fmt::format("; and {} more", found->size() - kFindingsShown);
  return std::optional<std::string>(std::move(detail));
}

bool is_emptied_library_file(const fs::path& library) {
  std::error_code ec;
  const auto st = fs::symlink_status(library, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (fs::file_size(library, ec) != 0 || ec) return false;
  fs::path wal = library;
  wal += "-wal";
  return size_or_zero(wal) == 0;
}

std::optional<fs::path> newest_library_backup(const fs::path& library) {
  const fs::path folder = library.has_parent_path() ? library.parent_path() : fs::path(".");
  const fs::path name = library.filename();
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().native().starts_with("backup-")) continue;
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    const fs::path copy = it->path() / name;
    if (size_or_zero(copy) == 0) continue;
    std::error_code time_ec;
    const auto t = fs::last_write_time(copy, time_ec);
    if (time_ec) continue;
    if (!newest || t > newest_time) {
      newest = copy;
      newest_time = t;
    }
  }
  return newest;
}

LibraryDamage describe_library_damage(const fs::path& library, std::string detail) {
  LibraryDamage d;
  d.path = library.string();
  d.detail = std::move(detail);
  if (auto backup = newest_library_backup(library)) d.backup = backup->string();
  return d;
}

std::string library_damage_text(const LibraryDamage& damage) {
  return fmt::format(
      "library damaged: {}: {}; {}", damage.path, damage.detail,
      damage.backup ? fmt::format("newest backup: {}", *damage.backup) : std::string("no backup of it was found"));
}

}  // namespace marlun
