#pragma once
// File-name templates: tokens in braces such as "{date}_{time}_{original}"
// turned into safe relative folder paths and file names, and the calendar
// helpers that names and reports share. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::ingest {

struct NameContext {
  std::string show;
  std::string client;
  std::string card;
  std::string camera;
  std::string original;  // the original name without its extension
  std::string segment;
  std::int64_t captureMs = 0;  // with the clock offset
  std::int64_t showDateMs = 0;
  std::uint64_t seq = 1;
  std::uint64_t segmentNo = 0;  // 0: the ingest has no segments
};

struct CalendarTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

std::string expand_name_template(std::string_view tmpl, const NameContext& ctx);
// Never empty; the caller appends "." and the extension.
std::string render_file_name(std::string_view tmpl, const NameContext& ctx);
// Relative, possibly empty, pieces joined by "/".
std::string render_folder_path(std::string_view tmpl, const NameContext& ctx);
// Unknown keys, trimmed and lower-cased, each once in order of appearance.
std::vector<std::string> parse_name_template(std::string_view tmpl);
std::optional<std::string> sanitize_name_part(std::string_view text);
std::string clean_token_value(std::string_view text);
// Text from a card (its label, camera names from EXIF, file names) as names
// and reports may hold it: without control characters (C0, DEL and C1),
// which would break a report's lines or hide in a file name. Bytes that are
// not UTF-8 stay.
std::string without_control_chars(std::string_view text);

CalendarTime calendar_from_ms(std::int64_t ms);
// "2024-05-01" (year at least 4 digits).
std::string format_date(const CalendarTime& t);
// "2024-05-01 08:05:09".
std::string format_date_time(const CalendarTime& t);

}  // namespace marlun::ingest
