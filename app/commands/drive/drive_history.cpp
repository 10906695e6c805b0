/*
 * Keeps the upload history as a JSON array in one file. Reading is all or nothing: one malformed
 * entry rejects the whole text. Appending reads, sets a damaged file aside, inserts in front, cuts
 * to the limit and replaces the file, all under the file's lock, so two appends cannot start from
 * the same old list.
 */
#include "app/commands/drive/drive_history.hpp"

#include "core/base/whole_file.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

enum class FileState { Missing, Read, Unreadable };

// Looks at the link itself, so a symlink with no target is Unreadable, not Missing. `out` is
// changed only for Read.
FileState read_text(const fs::path& file, std::string& out) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return FileState::Missing;
  auto text = file_contents(file);
  if (!text) return FileState::Unreadable;
  out = std::move(*text);
  return FileState::Read;
}

// Null for an absent key and for a repeated one, so entry_of rejects both alike.
const json::Value* single(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : object.as_object()) {
    if (m.key != key) continue;
    if (found) return nullptr;
    found = &m.value;
  }
  return found;
}

// Accepts an unsigned number up to 9223372036854775807. as_i64 relies on this check, since a
// larger value would turn negative in its cast.
bool is_i64(const json::Value& v) {
  if (v.kind() == json::Value::Kind::Int) return true;
  return v.kind() == json::Value::Kind::UInt && v.as_uint() <= static_cast<std::uint64_t>(INT64_MAX);
}
std::int64_t as_i64(const json::Value& v) {
  return v.kind() == json::Value::Kind::Int ? v.as_int() : static_cast<std::int64_t>(v.as_uint());
}

// A count held as a signed number, such as -1, is rejected. Object keys other than the four looked
// up are ignored.
std::optional<HistoryEntry> entry_of(const json::Value* name, const json::Value* link, const json::Value* date,
                                     const json::Value* count) {
  if (!name || !link || !date || !count) return std::nullopt;
  if (!name->is_string() || !link->is_string() || !is_i64(*date) || count->kind() != json::Value::Kind::UInt)
    return std::nullopt;
  return HistoryEntry{name->as_string(), link->as_string(), as_i64(*date), count->as_uint()};
}

}  // namespace

// An entry may be an object or an array of four in the fixed order name, link, date, count, such
// as ["Trip", "link", 5, 12].
std::optional<std::vector<HistoryEntry>> parse_drive_history(std::string_view text) {
  // The command reader keeps keys in their order and refuses a repeated one.
  auto doc = json::parse_command_args(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<HistoryEntry> out;
  for (const json::Value& e : doc->as_array()) {
    std::optional<HistoryEntry> entry;
    if (e.is_object()) {
      entry = entry_of(single(e, "name"), single(e, "link"), single(e, "dateMs"), single(e, "count"));
    } else if (e.is_array() && e.as_array().size() == 4) {
      const json::Array& a = e.as_array();
      entry = entry_of(&a[0], &a[1], &a[2], &a[3]);
    }
    if (!entry) return std::nullopt;
    out.push_back(std::move(*entry));
  }
  return out;
}

// With two entries the first closes with "}," and the last with "}", as JSON allows no trailing
// comma.
std::string drive_history_text(const std::vector<HistoryEntry>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HistoryEntry& e = entries[i];
    out += "  {\n    \"name\": ";
    json::append_quoted(out, e.name);
    out += ",\n    \"link\": ";
    json::append_quoted(out, e.link);
    out += ",\n    \"dateMs\": ";
    json::append_i64(out, e.date_ms);
    out += ",\n    \"count\": ";
    json::append_u64(out, e.count);
    out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
  }
  return out + "]";
}

// Does not touch a rejected file; setting it aside is left to the next append.
std::vector<HistoryEntry> load_drive_history(const fs::path& folder) {
  std::string text;
  if (read_text(folder / kDriveHistoryFileName, text) != FileState::Read) return {};
  return parse_drive_history(text).value_or(std::vector<HistoryEntry>{});
}

std::expected<void, std::string> append_drive_history(const fs::path& folder, const HistoryEntry& entry,
                                                      std::int64_t now_ms) {
  const fs::path file = folder / kDriveHistoryFileName;
  // Taken before the read and held until the new file is in place.
  auto lock = platform::FileLock::lock_beside(file);
  if (!lock) return std::unexpected(std::move(lock.error()));
  std::string text;
  std::vector<HistoryEntry> entries;
  const FileState state = read_text(file, text);
  std::optional<std::vector<HistoryEntry>> read;
  if (state == FileState::Read) read = parse_drive_history(text);
  // If the damaged file cannot be set aside, the append fails before the write below, which would
  // replace it.
  if (state == FileState::Unreadable || (state == FileState::Read && !read)) {
    // A damaged history is kept for whoever wants to look at it.
    if (auto kept = platform::keep_damaged_file(file, now_ms); !kept) return std::unexpected(std::move(kept.error()));
  }
  if (read) entries = std::move(*read);
  // With 50 entries stored this makes 51, and the resize drops the last, which is the oldest.
  entries.insert(entries.begin(), entry);
  if (entries.size() > kDriveHistoryLimit) entries.resize(kDriveHistoryLimit);
  return platform::write_file_replacing(file, drive_history_text(entries));
}

}  // namespace marlun::app
