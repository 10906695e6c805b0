/*
 * Maps status codes to fixed phrases and compares or trims header text without allocating: the
 * phrases are string literals, and a trimmed value is a view into the caller's buffer, good only
 * while that buffer lives.
 */
#include "core/net/http_text.hpp"

namespace marlun::net {

std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 405:
      return "Method Not Allowed";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 423:
      return "Locked";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

bool same_http_name(std::string_view a, std::string_view b) {
  // Equal lengths let one index walk both views below.
  if (a.size() != b.size()) return false;
  // Only A to Z are folded, with no locale involved, and other bytes must match exactly: 'Q' (81)
  // becomes 81 - 65 + 97 = 113, 'q'.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A value of blanks alone is emptied by the first loop, and the second's empty test then keeps
// back() off an empty view.
std::string_view trim_http_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace marlun::net
