#pragma once
// The small piece of HTTP/1.1 the collect server speaks: one request per
// connection, bodies sized by Content-Length alone, JSON replies, and the
// connection closed after each reply. The reading half works on the bytes the
// loopback server has received so far, so it never waits itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace marlun::collect {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct CollectRequest {
  std::string method;
  std::string path;  // cut before its "?"
  // Names trimmed and lower-cased (ASCII), values trimmed; in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body_prefix;  // what came after the head in the same reads
};

struct CollectReply {
  std::uint16_t status = 200;
  json::Value body;
};

struct HeadFailure {
  std::uint16_t status = 400;
  std::string text;
};
struct HeadIncomplete {};
using HeadRead = std::variant<HeadIncomplete, HeadFailure, CollectRequest>;

// The request in `received`, a failure, or the finding that more bytes are
// needed. A head still open past kMaxHeadBytes is 431.
HeadRead read_collect_request_head(std::string_view received);

// The first header of that name (compared lower-cased), or none.
std::optional<std::string_view> find_header(const CollectRequest& request, std::string_view name);

// What Content-Length and Transfer-Encoding say of the body.
struct BodyLength {
  std::uint64_t bytes = 0;
  bool sends_continue = false;  // "Expect: 100-continue"
};
std::variant<BodyLength, HeadFailure> collect_body_length(const CollectRequest& request, std::uint64_t limit);

using ReplyHeaders = std::vector<std::pair<std::string, std::string>>;

CollectReply collect_json_error_response(std::uint16_t status, std::string_view text);
// The JSON reply's headers, with the CORS four for an allowed origin.
ReplyHeaders write_collect_response_headers(std::optional<std::string_view> allowed_origin);
// The whole reply: status line, headers (a value holding CR or LF left out),
// Content-Length, "Connection: close", then the body.
std::string collect_response_bytes(std::uint16_t status, std::string_view body, const ReplyHeaders& headers);
// A route's reply written as compact JSON, empty for 204.
std::string collect_reply_bytes(const CollectReply& reply, std::optional<std::string_view> allowed_origin);

}  // namespace marlun::collect
