/*
 * Reads a request head from the bytes received so far, works out the body's length from its
 * headers, and builds the bytes of the reply. Nothing is kept between calls: after HeadIncomplete
 * the next call scans the whole buffer again from its start. Header names are lower-cased while
 * the head is read, and find_header relies on that. On the way out, collect_reply_bytes joins the
 * JSON text with the fixed and CORS headers, and collect_response_bytes adds the length of exactly
 * that text.
 */
#include "collect/http.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/net/http_text.hpp"
#include "core/text/text_util.hpp"

namespace marlun::collect {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

HeadFailure failure(std::uint16_t status, std::string_view text) { return {status, std::string(text)}; }

}  // namespace

HeadRead read_collect_request_head(std::string_view received) {
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (received.size() > kMaxHeadBytes) return failure(431, "request headers too large");
    return HeadIncomplete{};
  }
  // The blank line's own four bytes are left out, so the last header line ends at the end of
  // `head`, not at a CRLF.
  const std::string_view head = received.substr(0, end);
  if (utf8_error_offset(head)) return failure(400, "bad request");

  CollectRequest request;
  std::size_t at = 0;
  bool first = true;
  // The last line sets `at` to head.size() + 2, which ends the loop. An empty head still runs once
  // and fails as a bad request line.
  while (at <= head.size()) {
    std::size_t eol = head.find("\r\n", at);
    if (eol == std::string_view::npos) eol = head.size();
    const std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    if (first) {
      first = false;
      const std::size_t s1 = line.find(' ');
      const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
      if (s2 == std::string_view::npos) return failure(400, "bad request line");
      const std::string_view method = line.substr(0, s1);
      const std::string_view path = line.substr(s1 + 1, s2 - s1 - 1);
      std::string_view version = line.substr(s2 + 1);
      // Text after a second space is dropped: "HTTP/1.1 x" is judged as "HTTP/1.1". With no space,
      // find gives npos and the whole rest is kept.
      version = version.substr(0, version.find(' '));
      if (method.empty() || path.empty() || version.size() < 7 || !version.starts_with("HTTP/1.") ||
          path.front() != '/')
        return failure(400, "bad request line");
      request.method = std::string(method);
      request.path = std::string(path.substr(0, path.find('?')));
      continue;
    }
    // Only the first colon splits the line, so "Host: localhost:8080" keeps its port in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return failure(400, "bad header");
    request.headers.emplace_back(lower_ascii(trim_unicode_white_space(line.substr(0, colon))),
                                 std::string(trim_unicode_white_space(line.substr(colon + 1))));
  }
  request.body_prefix = std::string(received.substr(end + 4));
  return request;
}

std::optional<std::string_view> find_header(const CollectRequest& request, std::string_view name) {
  const std::string wanted = lower_ascii(name);
  for (const auto& [n, v] : request.headers)
    if (n == wanted) return std::string_view(v);
  return std::nullopt;
}

std::variant<BodyLength, HeadFailure> collect_body_length(const CollectRequest& request, std::uint64_t limit) {
  // The length comes from Content-Length alone, so a body framed by Transfer-Encoding is refused
  // before that header is looked at.
  if (find_header(request, "transfer-encoding")) return failure(411, "chunked bodies are not supported");
  BodyLength out;
  if (auto length = find_header(request, "content-length")) {
    std::string_view digits = *length;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return failure(400, "bad Content-Length");
    std::uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return failure(400, "bad Content-Length");
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so n never wraps. With n at 1844674407370955161 a next digit 5
      // gives exactly UINT64_MAX and passes; a 6 is refused.
      if (n > (UINT64_MAX - d) / 10) return failure(400, "bad Content-Length");
      n = n * 10 + d;
    }
    if (n > limit) return failure(413, "request body too large");
    // Without a Content-Length, `bytes` stays 0, the same as for an empty body.
    out.bytes = n;
  }
  if (auto expect = find_header(request, "expect")) out.sends_continue = iequals_ascii(*expect, "100-continue");
  return out;
}

CollectReply collect_json_error_response(std::uint16_t status, std::string_view text) {
  return {status, json::Value::object({{"error", json::Value(text)}})};
}

ReplyHeaders write_collect_response_headers(std::optional<std::string_view> allowed_origin) {
  ReplyHeaders out{{"Content-Type", "application/json; charset=utf-8"},
                   {"Cache-Control", "no-store"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Vary", "Origin"}};
  // With no allowed origin the reply still goes out, but without the headers a browser needs
  // before it lets a page of another origin read it.
  if (allowed_origin) {
    out.emplace_back("Access-Control-Allow-Origin", std::string(*allowed_origin));
    out.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    out.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    out.emplace_back("Access-Control-Max-Age", "600");
  }
  return out;
}

std::string collect_response_bytes(std::uint16_t status, std::string_view body, const ReplyHeaders& headers) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, net::http_reason_phrase(status));
  for (const auto& [name, value] : headers) {
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    out += fmt::format("{}: {}\r\n", name, value);
  }
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  out += body;
  return out;
}

std::string collect_reply_bytes(const CollectReply& reply, std::optional<std::string_view> allowed_origin) {
  // A 204 has no body, so reply.body is not written even when it is set.
  const std::string body = reply.status == 204 ? std::string() : json::to_text(reply.body);
  return collect_response_bytes(reply.status, body, write_collect_response_headers(allowed_origin));
}

}  // namespace marlun::collect
