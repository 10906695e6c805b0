/*
 * Converts the text and numbers of a photo's metadata into typed facts, leaving a field unset or
 * at a default when its value cannot be used. Reading a file ends in photo_facts_from_meta, which
 * sends the date and shutter strings through strict parsers. Those parsers return nothing instead
 * of a partial value, so one bad field does not cost the others.
 */
#include "cull/analysis/facts.hpp"

#include <charconv>
#include <cmath>

#include "core/base/civil_date.hpp"
#include "decode/io/decode_env.hpp"

namespace marlun::cull {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text must be a number. from_chars takes no leading plus, so it is removed first;
// without the check after it, "+-1" would pass as −1.
std::optional<float> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;  // one sign only
  }
  float v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Reads the half-open range from..to as decimal digits with an optional sign; an empty range, a
// lone sign or an overflow gives nothing.
std::optional<std::int64_t> parse_i64_slice(std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to || to > text.size()) return std::nullopt;
  std::string_view s = text.substr(from, to - from);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulate negatively so the most negative value fits too.
    if (value < (std::numeric_limits<std::int64_t>::min() + (c - '0')) / 10) return std::nullopt;
    value = value * 10 - (c - '0');
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so 9223372036854775808 without a minus is
  // refused here before the negation could overflow.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

// Only the first 19 characters are read, as in 2024-03-05T14:30:15. Whatever follows, such as a
// fraction or zone offset, is ignored, so the result is the written clock time with no zone
// applied.
std::optional<std::int64_t> captured_at_ms(std::string_view t, std::optional<std::uint16_t> sub_sec_ms) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const auto year = parse_i64_slice(t, 0, 4);
  const auto month = parse_i64_slice(t, 5, 7);
  const auto day = parse_i64_slice(t, 8, 10);
  const auto hour = parse_i64_slice(t, 11, 13);
  const auto minute = parse_i64_slice(t, 14, 16);
  const auto second = parse_i64_slice(t, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds and runs on into the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 ||
      *second < 0 || *second > 60)
    return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // Day count 1, time 00:00:01 and 250 ms give 86400000 + 1000 + 250 = 86401250.
  return ((days * 24 + *hour) * 60 + *minute) * 60000 + *second * 1000 + sub_sec_ms.value_or(0);
}

// Accepts a fraction or a plain number: "1/250s" gives 0.004 and "2" gives 2.
std::optional<float> exposure_time_s(std::string_view shutter) {
  std::string_view s = trim(shutter);
  while (!s.empty() && s.back() == 's') s.remove_suffix(1);
  std::optional<float> value;
  if (const auto slash = s.find('/'); slash != std::string_view::npos) {
    const auto num = parse_float(trim(s.substr(0, slash)));
    const auto den = parse_float(trim(s.substr(slash + 1)));
    if (!num || !den) return std::nullopt;
    value = *num / *den;
  } else {
    value = parse_float(s);
  }
  // A zero denominator yields infinity or NaN and is dropped here, as are "inf" and "nan", which
  // from_chars accepts.
  if (!value || !std::isfinite(*value) || !(*value > 0)) return std::nullopt;
  return value;
}

ExifInfo photo_facts_from_meta(const decode::MediaMeta& meta) {
  ExifInfo e;
  if (meta.date_taken) e.captured_at_ms = captured_at_ms(*meta.date_taken, meta.sub_sec_ms);
  e.camera_make = meta.make;
  e.camera_model = meta.model;
  e.camera_serial = meta.body_serial;
  e.lens = meta.lens;
  e.iso = meta.iso;
  if (meta.shutter) e.exposure_time_s = exposure_time_s(*meta.shutter);
  e.f_number = meta.aperture;
  e.focal_length_mm = meta.focal_length;
  // Values outside the EXIF range 1..8 become 1, the upright orientation.
  e.orientation = meta.orientation >= 1 && meta.orientation <= 8 ? static_cast<std::uint8_t>(meta.orientation) : 1;
  // A zero size means unknown, so the field keeps its default.
  if (meta.width != 0) e.width = meta.width;
  if (meta.height != 0) e.height = meta.height;
  // The target is a signed byte, so a rating above 127 is left out, not wrapped to a negative one.
  if (meta.rating && *meta.rating <= 127) e.rating = static_cast<std::int8_t>(*meta.rating);
  return e;
}

std::optional<ExifInfo> read_photo_facts(const std::filesystem::path& path) {
  // One photo per worker thread already: the reader gets no threads of its own.
  auto meta = decode::read_media_meta(path, decode::DecodeEnv{});
  if (!meta) return std::nullopt;
  return photo_facts_from_meta(*meta);
}

}  // namespace marlun::cull
