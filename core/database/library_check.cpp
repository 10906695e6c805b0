/*
 * Judges whether a library file is damaged and finds the backup to name when it is. A file can be
 * inspected before it is opened for writing, or an open library checked through a read connection;
 * both end in judge_quick_check, which separates a whole file, damage and a check that could not
 * run. Damage is put into a LibraryDamage together with the newest backup, and that becomes the
 * one-line text and the error. mark_library_backup writes the settings row that
 * newest_library_backup later reads to tell whose copy a merge backup is.
 */
#include "core/database/library_check.hpp"

#include <sqlite3.h>

#include <cctype>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace marlun {

namespace fs = std::filesystem;

namespace {

// What the report says at most: the first few findings name the damage well
// enough, and a badly damaged file yields thousands, some of them long and
// several to a row.
constexpr std::size_t kFindingsShown = 3;
// Counts the "..." of a shortened finding too, so the findings shown take at most 300 bytes
// without their separators.
constexpr std::size_t kFindingBytes = 100;

// Each line of SQLite's text a finding of its own, without the headings it
// puts between the databases' findings.
void add_findings(std::vector<std::string>& out, std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // Drops headings such as "*** in database main ***", and the empty line left after a closing
    // line break.
    if (!line.empty() && !line.starts_with("***")) out.emplace_back(line);
    at = end + 1;
  }
}

// At most kFindingBytes, cut before a character's continuation bytes.
std::string short_finding(std::string_view finding) {
  if (finding.size() <= kFindingBytes) return std::string(finding);
  // Leaves room for the three dots: 120 bytes of ASCII become 97 and "...". When byte 97 lies
  // inside a UTF-8 character, the cut moves back to that character's first byte and drops it
  // whole.
  std::size_t cut = kFindingBytes - 3;
  while (cut > 0 && (static_cast<unsigned char>(finding[cut]) & 0xC0) == 0x80) --cut;
  return std::string(finding.substr(0, cut)) + "...";
}

std::string findings_text(std::span<const std::string> rows) {
  std::vector<std::string> findings;
  for (const std::string& row : rows) add_findings(findings, row);
  if (findings.empty()) return "the quick check found damage";
  std::string detail;
  for (std::size_t i = 0; i < findings.size() && i < kFindingsShown; ++i) {
    if (i > 0) detail += "; ";
    detail += short_finding(findings[i]);
  }
  // Five findings give the first three and then "; and 2 more".
  if (findings.size() > kFindingsShown) detail += fmt::format("; and {} more", findings.size() - kFindingsShown);
  return detail;
}

bool is_damage_code(int code) {
  // SQLite's extended codes keep the primary code in the low 8 bits: SQLITE_CORRUPT_INDEX is 779,
  // and 779 & 0xff is 11, SQLITE_CORRUPT.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

constexpr std::string_view kMergeBackupPrefix = "backup-merge-";

// Whose copy a merge's backup says it is: none when it does not say; an
// error when it cannot be read as a library.
Result<std::optional<std::string>> read_backup_mark(const fs::path& copy) {
  // Opened without the create flag and only for reading, so looking at a backup neither makes nor
  // changes a file.
  auto c = TRY(db::Connection::open(copy.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
  if (!TRY(db::table_exists(c, "settings"))) return std::optional<std::string>();
  return c.query_scalar<std::optional<std::string>>("SELECT value FROM settings WHERE key=?", kBackupOfKey);
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  // Does not follow links, so a link counts as 0 even when its target has content.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return 0;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

namespace {

Result<std::vector<std::string>> run_quick_check(db::Connection& c) {
  auto st = TRY(c.prepare("PRAGMA quick_check"));
  return st.collect([](const db::Row& r) -> Result<std::string> { return r.text(0); });
}

// Takes the whole Result because damage can show up as a failure of the check itself. A corrupt
// error becomes a finding made of its message, while a busy one stays an error and is no verdict
// on the file.
Result<std::optional<std::string>> judge_quick_check(Result<std::vector<std::string>> found) {
  if (!found) {
    const CoreError& e = found.error();
    if (is_library_damage_error(e)) {
      const std::string message[] = {e.sqlite_error().message};
      return std::optional<std::string>(findings_text(message));
    }
    return fail(e);
  }
  // SQLite answers a whole file with the single row "ok"; no rows at all are taken the same way.
  if (found->empty() || (found->size() == 1 && found->front() == "ok")) return std::optional<std::string>();
  return std::optional<std::string>(findings_text(*found));
}

}  // namespace

bool is_library_damage_error(const CoreError& error) {
  // The kind is tested first, so the SQLite part is read only from an error that has one.
  return error.is(CoreError::Kind::Sqlite) && is_damage_code(error.sqlite_error().code);
}

Result<std::optional<std::string>> quick_check_library(LibraryDb& db) {
  return judge_quick_check(db.read([](db::Connection& c) { return run_quick_check(c); }));
}

Result<std::optional<LibraryDamage>> inspect_library_file(const fs::path& library) {
  // Has to come before the quick check: SQLite takes a 0-byte file for a new, empty database and
  // would find nothing wrong with it.
  if (is_emptied_library_file(library))
    return std::optional(
        describe_library_damage(library, std::string(kEmptiedLibraryDetail), LibraryDamage::Kind::Emptied));
  std::error_code ec;
  const auto st = fs::symlink_status(library, ec);
  if (ec || !fs::is_regular_file(st)) return std::optional<LibraryDamage>();
  const auto size = fs::file_size(library, ec);
  // None here means not checked rather than whole; the caller runs quick_check_library on such a
  // file once it is open.
  if (ec || size > kQuickCheckInlineBytes) return std::optional<LibraryDamage>();
  // Only read: a damaged file is never written to, nor its log folded into it.
  auto opened = open_readonly_source(library);
  if (!opened) {
    // Damage may already stop the opening, and is then reported like a finding. Any other failure
    // goes back as an error.
    if (!is_library_damage_error(opened.error())) return fail(std::move(opened).error());
    return std::optional(describe_library_damage(
        library, findings_text(std::span<const std::string>(&opened.error().sqlite_error().message, 1))));
  }
  auto detail = TRY(judge_quick_check(run_quick_check(*opened)));
  if (!detail) return std::optional<LibraryDamage>();
  return std::optional(describe_library_damage(library, std::move(*detail)));
}

bool is_emptied_library_file(const fs::path& library) {
  std::error_code ec;
  const auto st = fs::symlink_status(library, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (fs::file_size(library, ec) != 0 || ec) return false;
  fs::path wal = library;
  // Appends to the file name itself, so lib.sqlite gives lib.sqlite-wal; a log with content means
  // the library is not treated as emptied.
  wal += "-wal";
  return size_or_zero(wal) == 0;
}

std::optional<fs::path> newest_library_backup(const fs::path& library) {
  // A bare file name has an empty parent path, which could not be listed, so the current folder is
  // used.
  const fs::path folder = library.has_parent_path() ? library.parent_path() : fs::path(".");
  const fs::path name = library.filename();
  std::vector<fs::path> copies;
  std::vector<fs::path> unmarked;  // merge backups that name no library
  bool other_library = false;      // another library file beside this one
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string entry = it->path().filename().native();
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec)) continue;
    if (entry.starts_with(kMergeBackupPrefix) && entry.ends_with(".sqlite") && it->is_regular_file(kind_ec)) {
      // An empty file would open as a database without a settings table and pass for an unmarked
      // backup, so it is dropped before the mark is read.
      if (size_or_zero(it->path()) == 0) continue;
      auto whose = read_backup_mark(it->path());
      if (!whose) continue;  // not a library copy that can be read
      // Unmarked copies wait until the whole folder has been seen, because a file found later can
      // still show that another library lives here. A copy marked with another name is left out.
      if (!*whose)
        unmarked.push_back(it->path());
      else if (**whose == name.native())
        copies.push_back(it->path());
      continue;
    }
    if (entry.starts_with("backup-")) {
      if (!it->is_directory(kind_ec)) continue;
      const fs::path copy = it->path() / name;
      if (size_or_zero(copy) > 0) copies.push_back(copy);
      continue;
    }
    // Regular backup files never count as another library, since the branches above have already
    // moved on past them.
    if (entry != name.native() && !entry.starts_with('.') && entry.ends_with(".sqlite") && it->is_regular_file(kind_ec))
      other_library = true;
  }
  // Which library an unmarked merge backup copied is known only when one lives here.
  if (!other_library) copies.insert(copies.end(), unmarked.begin(), unmarked.end());
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (const fs::path& copy : copies) {
    std::error_code time_ec;
    const auto t = fs::last_write_time(copy, time_ec);
    if (time_ec) continue;
    // On equal times the copy met first stays; one whose time cannot be read is not considered.
    if (!newest || t > newest_time) {
      newest = copy;
      newest_time = t;
    }
  }
  return newest;
}

Status mark_library_backup(const fs::path& copy, const fs::path& library) {
  // Without the create flag a missing copy is an error, not a new empty file.
  auto c = TRY(db::Connection::open(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  // Into the copy's own file, with no log beside it that its name would not carry.
  TRY_VOID(c.execute_batch("PRAGMA journal_mode=DELETE;"));
  // Replaces a mark the copied settings may already hold, so the copy names this library and not
  // an earlier one.
  TRY(c.execute("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                kBackupOfKey, library.filename().string()));
  return {};
}

LibraryDamage describe_library_damage(const fs::path& library, std::string detail, LibraryDamage::Kind kind) {
  LibraryDamage d;
  d.path = library.string();
  d.detail = std::move(detail);
  d.kind = kind;
  if (auto backup = newest_library_backup(library)) d.backup = backup->string();
  return d;
}

std::string library_damage_text(const LibraryDamage& damage) {
  return fmt::format(
      "library damaged: {}: {}; {}", damage.path, damage.detail,
      damage.backup ? fmt::format("newest backup: {}", *damage.backup) : std::string("no backup of it was found"));
}

CoreError library_damage_error(const LibraryDamage& damage) {
  // Both codes are ones is_damage_code accepts, so is_library_damage_error recognises this error
  // as damage again.
  return CoreError::sqlite(damage.kind == LibraryDamage::Kind::Emptied ? SQLITE_NOTADB : SQLITE_CORRUPT,
                           library_damage_text(damage));
}

}  // namespace marlun
