/*
 * Takes scheme URIs apart, builds them, and makes sure a request gets its answer. The path and
 * query are views cut from the stored URI, so they last only as long as the request is alive and
 * unchanged. SchemeResponder keeps its callback behind a pointer whose null state means answered;
 * destruction and move assignment both send a 500 when it is still set.
 */
#include "platform/shell/scheme.hpp"

#include <algorithm>

namespace marlun::platform::shell {

namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Where the path starts: after "scheme://authority", or after "scheme:".
std::size_t path_start(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return 0;
  if (uri.substr(colon + 1).starts_with("//")) {
    const std::size_t at = uri.find_first_of("/?#", colon + 3);
    return at == std::string_view::npos ? uri.size() : at;
  }
  return colon + 1;
}

}  // namespace

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_ascii_case(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string_view SchemeRequest::path() const {
  std::string_view text = uri;
  text.remove_prefix(path_start(text));
  return text.substr(0, text.find_first_of("?#"));
}

std::optional<std::string_view> SchemeRequest::query() const {
  std::string_view text = uri;
  text.remove_prefix(path_start(text));
  // The fragment goes first, so a "?" after "#" starts no query: "a:b#c?d" has none, while "a:b?"
  // has an empty one.
  text = text.substr(0, text.find('#'));
  const std::size_t mark = text.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  return text.substr(mark + 1);
}

std::string item_scheme_url(std::string_view scheme, std::string_view key, std::string_view path) {
  std::string out = std::string(scheme) + "://localhost/";
  if (!key.empty()) out.append(key).push_back('/');
  // As encodeURIComponent: letters, digits and -_.!~*'() stay.
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char ch : path) {
    // Unsigned, so that bytes from 0x80 up give table indexes from 0 to 15: the UTF-8 bytes C3 A9
    // become "%C3%A9", and a "/" becomes "%2F".
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (kept)
      out.push_back(ch);
    else
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
  }
  return out;
}

SchemeResponder::SchemeResponder(Finish finish) : finish_(std::make_unique<Finish>(std::move(finish))) {}

SchemeResponder::SchemeResponder(SchemeResponder&&) noexcept = default;

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
  if (this != &other) {
    if (finish_) answer({500, {{"content-type", "text/plain; charset=utf-8"}}, "no answer"});
    finish_ = std::move(other.finish_);
  }
  return *this;
}

SchemeResponder::~SchemeResponder() {
  if (finish_) answer({500, {{"content-type", "text/plain; charset=utf-8"}}, "no answer"});
}

void SchemeResponder::answer(SchemeResponse response) {
  if (!finish_) return;
  // Moved out before the call, so an answer made from within the callback finds finish_ null and
  // is ignored.
  std::unique_ptr<Finish> finish = std::move(finish_);
  if (*finish) (*finish)(std::move(response));
}

}  // namespace marlun::platform::shell
