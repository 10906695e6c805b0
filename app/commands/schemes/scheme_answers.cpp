/*
 * Builds the text and JPEG answers and reads the item id, size, library key and version out of a
 * request. The query readers walk the "&" parts through for_each_query_part and stop it once they
 * have their answer. Numbers go through parse_decimal, which gives none for anything but a whole
 * decimal number in range. Query values are taken as written, without percent-decoding.
 */
#include "app/commands/schemes/scheme_answers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace marlun::app {

namespace {

// Each "&"-separated part as key and optional value.
template <class F>
void for_each_query_part(const SchemeRequest& request, F&& visit) {
  const std::optional<std::string_view> query = request.query();
  if (!query) return;
  std::string_view rest = *query;
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    const std::size_t eq = part.find('=');
    // A part without "=" is visited with no value, which differs from an empty one: "s" has none,
    // "s=" has empty text.
    const bool go_on = eq == std::string_view::npos
                           ? visit(part, std::optional<std::string_view>())
                           : visit(part.substr(0, eq), std::optional<std::string_view>(part.substr(eq + 1)));
    if (!go_on || amp == std::string_view::npos) return;
    rest.remove_prefix(amp + 1);
  }
}

// Digits only after an optional sign; from_chars refuses "+" itself.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // This also refuses a second sign: from "+-5" the plus is removed, and from_chars would accept
  // the "-5" that is left for a signed type.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  if constexpr (std::numeric_limits<T>::is_signed) {
    // Parse with the sign so that the lowest value fits.
    std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
  } else {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
}

}  // namespace

SchemeResponse text_response(int status, std::string_view text) {
  return {status, {{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}}, std::string(text)};
}

SchemeResponse jpeg_response(std::span<const std::uint8_t> jpeg, bool has_version) {
  return {200,
          {{"content-type", "image/jpeg"},
           {"x-content-type-options", "nosniff"},
           {"cache-control", has_version ? "public, max-age=31536000, immutable" : "no-cache"}},
          std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())};
}

void allow_app_reader(SchemeResponse& answer, const SchemeRequest& request) {
  // Added even when the origin does not match: the headers depend on it, so a cache must not hand
  // one origin's copy to another.
  answer.headers.emplace_back("vary", "Origin");
  if (request.header("origin") == kAppOrigin) answer.headers.emplace_back("access-control-allow-origin", kAppOrigin);
}

std::optional<std::int64_t> request_item_id(const SchemeRequest& request) {
  std::string_view path = request.path();
  while (path.starts_with('/')) path.remove_prefix(1);
  // Reading stops at the first slash or percent sign, so "/42/x" and "/42%2Fx" both give 42. An
  // empty path gives none.
  return parse_decimal<std::int64_t>(path.substr(0, path.find_first_of("/%")), true);
}

std::optional<std::uint32_t> query_size(const SchemeRequest& request) {
  std::optional<std::uint32_t> size;
  for_each_query_part(request, [&](std::string_view key, std::optional<std::string_view> value) {
    if (!value || key != "s") return true;
    // The first "s" with a value decides, even an unreadable one: "s=abc&s=200" gives none, while
    // "s&s=200" gives 200.
    size = parse_decimal<std::uint32_t>(*value, false);
    return false;
  });
  return size;
}

std::optional<std::string> query_library_key(const SchemeRequest& request) {
  std::optional<std::string> key;
  for_each_query_part(request, [&](std::string_view name, std::optional<std::string_view> value) {
    if (!value || name != "l") return true;
    key = std::string(*value);
    return false;
  });
  return key;
}

bool query_has_version(const SchemeRequest& request) {
  bool found = false;
  for_each_query_part(request, [&](std::string_view key, std::optional<std::string_view>) {
    // The value is not looked at: "v", "v=" and "v=3" all count.
    found = key == "v";
    return !found;
  });
  return found;
}

}  // namespace marlun::app
