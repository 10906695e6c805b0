/*
 * Reads and writes the settings table as text by key, and keeps the icons of smart folders there
 * as one JSON object under a single key. A change of one icon therefore reads the whole map, edits
 * it and writes it back, all within one write transaction. Reading the map is strict in
 * core_json_read_string_int_map, but the icon functions turn a failed parse into an empty map.
 */
#include "core/database/settings.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/database/row_readers.hpp"
#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

constexpr std::string_view kReadSql = "SELECT value FROM settings WHERE key=?";
constexpr std::string_view kUpsertSql =
    "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value";
constexpr std::string_view kIconsKey = "smart_folder_icons";
constexpr std::size_t kMaxIconChars = 64;

// A key is an optional minus sign and decimal digits, nothing else.
std::optional<std::int64_t> parse_int_key(std::string_view s) {
  std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  // Rejects both empty text and a lone "-".
  if (digits.empty()) return std::nullopt;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits that overflow 64 bits end here too: "9223372036854775808" is one too large and gives
  // nullopt. Leading zeros pass, so "7" and "007" are the same key.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

using StringIntMap = std::map<std::int64_t, std::string>;

// Members in text order, so a later duplicate key replaces the earlier value.
json::Decoded<StringIntMap> read_string_int_map(const json::Value& v, const json::Source& src) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map", src));
  StringIntMap out;
  for (const json::Member& m : v.as_object()) {
    auto key = parse_int_key(m.key);
    if (!key) {
      std::string quoted;
      json::append_quoted(quoted, m.key);
      // The key is quoted as JSON so that control characters in it stay readable in the message,
      // and the error is placed at the key's end.
      return std::unexpected(src.fail_at(fmt::format("invalid map key {}, expected i64", quoted), m.key_end));
    }
    auto value = json::read_string(m.value, src);
    if (!value) return std::unexpected(std::move(value.error()));
    out.insert_or_assign(*key, std::move(*value));
  }
  return out;
}

// Counts the bytes that don't continue a character, those not of the form 10xxxxxx: "é" is C3 A9
// and counts as one. The count means something only for valid UTF-8, so other input gives nullopt.
std::optional<std::size_t> count_code_points(std::string_view s) {
  if (utf8_error_offset(s)) return std::nullopt;
  std::size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

// A missing value and one that doesn't parse both give an empty map, so a damaged setting doesn't
// stop the library's folders from loading.
SmartFolderIcons parse_icons_or_empty(const std::optional<std::string>& stored) {
  if (!stored) return {};
  auto parsed = core_json_read_string_int_map(*stored);
  if (!parsed) return {};
  return std::move(*parsed);
}

}  // namespace

Result<std::map<std::int64_t, std::string>> core_json_read_string_int_map(std::string_view text) {
  auto read = json::decode_document<StringIntMap>(text, read_string_int_map);
  if (!read) return fail(CoreError::json(read.error().display()));
  return std::move(*read);
}

// The map is ordered by number, so 3 comes before 12, and equal maps give equal text.
std::string core_json_write_string_int_map(const std::map<std::int64_t, std::string>& map) {
  json::Writer w;
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(std::to_string(k));
    w.value(v);
  }
  w.end_object();
  return w.take();
}

// A failed read, or a value not stored as TEXT, is an error and not nullopt.
Result<std::optional<std::string>> get_setting_text(db::Connection& c, std::string_view key) {
  auto st = TRY(c.prepare_cached(kReadSql));
  TRY_VOID(st.bind_args(key));
  return st.query_optional([](db::Row r) { return r.text(0); });
}

Result<bool> get_setting_flag(db::Connection& c, std::string_view key, bool default_value) {
  auto stored = TRY(get_setting_text(c, key));
  if (!stored) return default_value;
  // A stored "true" or "0" reads as false even when default_value is true.
  return *stored == "1";
}

Status put_setting_text(db::Connection& c, std::string_view key, std::string_view value) {
  auto st = TRY(c.prepare_cached(kUpsertSql));
  TRY_VOID(st.execute(key, value));
  return {};
}

Result<SmartFolderIcons> load_smart_folder_icons(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<SmartFolderIcons> {
    return parse_icons_or_empty(TRY(get_setting_text(c, kIconsKey)));
  });
}

Status store_smart_folder_icon(LibraryDb& db, std::int64_t smart_folder_id, std::optional<std::string_view> icon) {
  if (icon) {
    auto chars = count_code_points(*icon);
    // The limit is in characters, not bytes: 64 characters of three bytes each still pass.
    if (!chars || *chars == 0 || *chars > kMaxIconChars) return fail(CoreError::invalid_argument("bad icon name"));
  }
  return db.write_transaction([&](db::Connection& c) -> Status {
    const bool exists =
        TRY(c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM smart_folders WHERE id=?)", smart_folder_id));
    // This holds for clearing as well: a nullopt icon for a folder that is gone fails and leaves
    // the stored map as it was.
    if (!exists) return fail(CoreError::invalid_argument(fmt::format("smart folder {} not found", smart_folder_id)));

    auto icons = parse_icons_or_empty(TRY(get_setting_text(c, kIconsKey)));
    if (icon)
      icons.insert_or_assign(smart_folder_id, std::string(*icon));
    else
      icons.erase(smart_folder_id);

    // With icons for 3 and 7 stored and folders 3 and 12 present, setting 12 leaves 3 and 12. The
    // folder being set was checked above, so its entry stays.
    auto all = TRY(c.prepare("SELECT id FROM smart_folders"));
    const auto live = TRY(collect_id_set(all));
    std::erase_if(icons, [&](const auto& entry) { return !live.contains(entry.first); });

    return put_setting_text(c, kIconsKey, core_json_write_string_int_map(icons));
  });
}

}  // namespace marlun
