/*
 * Reads a request head strictly from front to back and stops at the first fault, which comes back
 * as a short text in the std::unexpected side of the result. parse_request_head checks the size
 * and the ending, then lets next_line cut one line at a time off a shared view, first the request
 * line and then the headers up to the empty line. While parsing, the pieces are views into the
 * caller's buffer, and they become strings when they are stored in the result. Header names are
 * compared through same_name, which folds ASCII letters only.
 */
#include "tests/support/fakes/request_head.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace marlun::testing::fakes {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL, so without the first test a zero byte would pass as a
  // token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// Visible ASCII, blanks and bytes of UTF-8 and other 8-bit text; no controls.
bool is_field_char(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the range test without
  // this cast.
  auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line without its CR LF; `rest` moves past it. False when no CR LF
// ends it or a lone CR or LF sits inside.
bool next_line(std::string_view& rest, std::string_view& line) {
  std::size_t end = rest.find("\r\n");
  if (end == std::string_view::npos) return false;
  // Both views are updated before the check for a lone CR or LF, so after a false result they are
  // not to be used further.
  line = rest.substr(0, end);
  rest.remove_prefix(end + 2);
  return line.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

// The pointer leads into the vector itself and holds only while the vector is left unchanged.
const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return &v;
  return nullptr;
}

std::expected<RequestHead, std::string> parse_request_head(std::string_view head) {
  auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
  if (head.size() > kMaxRequestHead) return fail("head too long");
  // This ending also bounds the header loop: next_line finds the empty line at the very end at the
  // latest.
  if (!head.ends_with("\r\n\r\n")) return fail("head does not end with an empty line");
  std::string_view rest = head;
  std::string_view line;
  if (!next_line(rest, line)) return fail("bad request line");

  RequestHead out;
  std::size_t sp1 = line.find(' ');
  // When there is no first space, npos is passed on, since npos + 1 would wrap to 0 and search
  // from the start.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted, so "GET  / HTTP/1.1" with a doubled space is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return fail("bad request line");
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return fail("bad method");
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return fail("bad target");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail("unsupported version");
  out.method = method;
  out.target = target;
  out.version = version;
  out.keep_alive = version == "HTTP/1.1";

  bool have_length = false;
  for (;;) {
    if (!next_line(rest, line)) return fail("bad header line");
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return fail("folded header line");
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("header line without a colon");
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // The name is not trimmed, so "Host : a" fails here because of the blank before the colon.
    if (!is_token(name)) return fail("bad header name");
    if (!std::all_of(value.begin(), value.end(), is_field_char)) return fail("bad header value");
    value = trim_blanks(value);
    if (same_name(name, "Transfer-Encoding")) return fail("transfer codings are not supported");
    if (same_name(name, "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars takes no sign or leading blank for an unsigned type, "12a" stops short of the
      // end, and a number beyond 64 bits sets ec.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return fail("bad Content-Length");
      // A repeated length passes when the numbers agree: 5 and 5 is fine, 5 and 6 is not.
      if (have_length && n != out.content_length) return fail("two Content-Length values");
      if (n > kMaxRequestBody) return fail("body too long");
      out.content_length = n;
      have_length = true;
    }
    if (same_name(name, "Connection")) {
      std::string v(value);
      std::transform(v.begin(), v.end(), v.begin(), lower);
      // Only a value that is one of these two words as a whole changes the default taken from the
      // version; with several such headers the last one wins.
      if (v == "close") out.keep_alive = false;
      if (v == "keep-alive") out.keep_alive = true;
    }
    out.headers.emplace_back(name, value);
  }
  // Reached with bytes left when an empty line comes early, as in a head followed by a body that
  // itself ends in CR LF CR LF.
  if (!rest.empty()) return fail("bytes after the empty line");
  if (out.version == "HTTP/1.1" && !find_header(out.headers, "Host")) return fail("no Host header");
  return out;
}

}  // namespace marlun::testing::fakes
