/*
 * Expands brace tokens into text and shapes the result into a file name or a folder path.
 * Expansion is one pass from left to right: split_token separates key and argument, token_of looks
 * up the key, and token_value formats the value from the context. Text values lose their
 * separators before they are inserted, so only slashes written in the template itself divide
 * folders. The calendar functions supply the date and time tokens and work by plain arithmetic,
 * with no time zone applied.
 */
#include "ingest/template/name_template.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/civil_date.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::ingest {

namespace {

// A negative code point, the mark of a bad sequence, also passes the first test, so callers check
// the sign before they trust the answer.
bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Calls fn(code point, bytes) for each code point; a bad sequence comes as
// one negative code point with its bytes.
template <class Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(text, i);
    // If decode_at did not advance, one byte is consumed by hand so that the loop is sure to end.
    if (i == start) ++i;
    fn(c, text.substr(start, i - start));
  }
}

enum class Token { Show, Client, Card, Camera, Original, Segment, Segno, Date, ShowDate, Time, Yyyy, Yy, Mm, Dd, Seq };

std::optional<Token> token_of(std::string_view key) {
  static constexpr std::pair<std::string_view, Token> table[] = {{"show", Token::Show},
                                                                 {"client", Token::Client},
                                                                 {"card", Token::Card},
                                                                 {"camera", Token::Camera},
                                                                 {"original", Token::Original},
                                                                 {"segment", Token::Segment},
                                                                 {"segno", Token::Segno},
                                                                 {"date", Token::Date},
                                                                 {"showdate", Token::ShowDate},
                                                                 {"time", Token::Time},
                                                                 {"yyyy", Token::Yyyy},
                                                                 {"yy", Token::Yy},
                                                                 {"mm", Token::Mm},
                                                                 {"dd", Token::Dd},
                                                                 {"seq", Token::Seq}};
  for (const auto& [name, token] : table)
    if (name == key) return token;
  return std::nullopt;
}

// The minimum number of digits for {seq}, from 1 to 9. Without a usable number it is 4: "3" and
// "+3" give 3, "0" gives 1, "12" gives 9, and "3x" gives 4.
unsigned seq_width(std::string_view arg) {
  if (arg.empty() || arg == "+" || arg == "-") return 4;
  if (arg.front() == '+') arg.remove_prefix(1);
  if (arg.empty()) return 4;
  std::uint64_t value = 0;
  for (char c : arg) {
    if (c < '0' || c > '9') return 4;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently and turn a huge
    // argument into a random width.
    if (value > (UINT64_MAX - d) / 10) return 4;
    value = value * 10 + d;
  }
  if (value == 0) return 1;
  return value > 9 ? 9 : static_cast<unsigned>(value);
}

struct TokenText {
  std::string key;
  std::string arg;
};

TokenText split_token(std::string_view inner) {
  // Only the first colon divides, and later ones stay in the argument. "{ SEQ : 3 }" gives the key
  // "seq" and the argument "3". With no colon, substr takes the whole text as the key.
  const auto colon = inner.find(':');
  TokenText t;
  t.key = ascii_lower(trim_unicode_white_space(inner.substr(0, colon)));
  if (colon != std::string_view::npos) t.arg = trimmed(inner.substr(colon + 1));
  return t;
}

std::string token_value(Token token, std::string_view arg, const NameContext& ctx) {
  const CalendarTime capture = calendar_from_ms(ctx.captureMs);
  switch (token) {
    case Token::Show:
      return clean_token_value(ctx.show);
    case Token::Client:
      return clean_token_value(ctx.client);
    case Token::Card:
      return clean_token_value(ctx.card);
    case Token::Camera:
      return clean_token_value(ctx.camera);
    case Token::Original:
      return clean_token_value(ctx.original);
    case Token::Segment:
      return clean_token_value(ctx.segment);
    case Token::Segno:
      // Segment numbers are padded to two digits, so 3 gives "03"; 0 stands for no segments and
      // leaves nothing in the name.
      return ctx.segmentNo == 0 ? std::string() : fmt::format("{:02}", ctx.segmentNo);
    case Token::Date:
      return format_date(capture);
    case Token::ShowDate:
      return format_date(calendar_from_ms(ctx.showDateMs));
    case Token::Time:
      return fmt::format("{:02}{:02}{:02}", capture.hour, capture.minute, capture.second);
    case Token::Yyyy:
      return fmt::format("{:04}", capture.year);
    case Token::Yy:
      // The remainder of a negative year is negative in C++, so 100 is added before the second
      // remainder: 2024 gives "24" and -1 gives "99".
      return fmt::format("{:02}", ((capture.year % 100) + 100) % 100);
    case Token::Mm:
      // This is the month; minutes appear only inside {time}.
      return fmt::format("{:02}", capture.month);
    case Token::Dd:
      return fmt::format("{:02}", capture.day);
    case Token::Seq:
      // The width is a minimum, not a limit: with width 4, 7 gives "0007" and 12345 stays whole.
      return fmt::format("{:0{}}", ctx.seq, seq_width(arg));
  }
  return {};
}

}  // namespace

std::string expand_name_template(std::string_view tmpl, const NameContext& ctx) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto open = tmpl.find('{', pos);
    // Text after the last token is copied as it stands, and so is everything from a brace that is
    // never closed.
    if (open == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      return out;
    }
    out.append(tmpl.substr(pos, open - pos));
    const auto close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(tmpl.substr(open));
      return out;
    }
    const TokenText t = split_token(tmpl.substr(open + 1, close - open - 1));
    // An unknown key adds nothing to the result; parse_name_template is the way to find such keys.
    // Inserted values go to out and are not scanned again, so braces inside a show name stay plain
    // text.
    if (auto token = token_of(t.key)) out += token_value(*token, t.arg, ctx);
    pos = close + 1;
  }
}

// Walks the braces exactly as expand_name_template does, so a key is reported here precisely when
// expansion would drop it. An empty pair of braces is reported as an empty key.
std::vector<std::string> parse_name_template(std::string_view tmpl) {
  std::vector<std::string> unknown;
  std::size_t pos = 0;
  while (true) {
    const auto open = tmpl.find('{', pos);
    if (open == std::string_view::npos) break;
    const auto close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;
    TokenText t = split_token(tmpl.substr(open + 1, close - open - 1));
    if (!token_of(t.key) && std::find(unknown.begin(), unknown.end(), t.key) == unknown.end())
      unknown.push_back(std::move(t.key));
    pos = close + 1;
  }
  return unknown;
}

std::string clean_token_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    // Replacing instead of dropping keeps the parts apart: "A/B" becomes "A-B". The sign check
    // lets the bytes of a bad sequence through unchanged.
    if (c == '/' || c == ':' || c == '\\' || (c >= 0 && is_control(c)))
      out.push_back('-');
    else
      out.append(bytes);
  });
  return trimmed(out);
}

std::string without_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (c < 0 || !is_control(c)) out.append(bytes);
  });
  return out;
}

std::optional<std::string> sanitize_name_part(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  t = trim_unicode_white_space(t);
  std::string out;
  std::size_t points = 0;
  for_each_code_point(t, [&](UChar32 c, std::string_view bytes) {
    // Control characters are dropped before the count, so the 120 covers only what is kept. A bad
    // sequence counts as one, and cutting between code points never splits a UTF-8 character.
    if (c >= 0 && is_control(c)) return;
    if (points == 120) return;
    out.append(bytes);
    ++points;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

std::string render_file_name(std::string_view tmpl, const NameContext& ctx) {
  std::string expanded = expand_name_template(tmpl, ctx);
  // A file name has no folder levels, so slashes from the template become "-" here. Working byte
  // by byte is fine, as neither character can occur inside a multi-byte UTF-8 sequence.
  for (char& c : expanded)
    if (c == '/' || c == '\\') c = '-';
  if (auto name = sanitize_name_part(expanded)) return *name;
  // If the template comes out empty, the original name takes its place, and "file" is the last
  // resort.
  if (auto name = sanitize_name_part(ctx.original)) return *name;
  return "file";
}

std::string render_folder_path(std::string_view tmpl, const NameContext& ctx) {
  const std::string expanded = expand_name_template(tmpl, ctx);
  std::string out;
  std::size_t start = 0;
  // The index runs one past the end so that the last piece is closed like the others. Pieces that
  // come out empty are skipped along with their slash: "a//b" gives "a/b".
  for (std::size_t i = 0; i <= expanded.size(); ++i) {
    if (i < expanded.size() && expanded[i] != '/' && expanded[i] != '\\') continue;
    if (auto piece = sanitize_name_part(std::string_view(expanded).substr(start, i - start))) {
      if (!out.empty()) out.push_back('/');
      out += *piece;
    }
    start = i + 1;
  }
  return out;
}

CalendarTime calendar_from_ms(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  // Division in C++ rounds toward zero, but times before 1970 have to round down. For -1 ms, secs
  // becomes -1, then sod becomes 86399 and days -1, which is 1969-12-31 23:59:59.
  if (ms % 1000 < 0) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  CalendarTime t;
  t.year = static_cast<std::int32_t>(date.year);
  t.month = static_cast<std::uint8_t>(date.month);
  t.day = static_cast<std::uint8_t>(date.day);
  t.hour = static_cast<std::uint8_t>(sod / 3600);
  t.minute = static_cast<std::uint8_t>(sod % 3600 / 60);
  t.second = static_cast<std::uint8_t>(sod % 60);
  return t;
}

std::string format_date(const CalendarTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::string format_date_time(const CalendarTime& t) {
  return fmt::format("{} {:02}:{:02}:{:02}", format_date(t), t.hour, t.minute, t.second);
}

}  // namespace marlun::ingest
