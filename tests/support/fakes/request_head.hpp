#pragma once
// The head of an HTTP/1.1 request as the fake servers read it: strict, since
// what a client under test sends is what the tests check.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlun::testing::fakes {

// Longer heads are refused before they are parsed.
inline constexpr std::size_t kMaxRequestHead = 16384;
// The fakes keep a request's body in memory.
inline constexpr std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  // In the order sent, names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t content_length = 0;
  bool keep_alive = true;
};

// `head` is the request line and the header lines, each ending in CR LF,
// then the empty line. The error names the first fault.
std::expected<RequestHead, std::string> parse_request_head(std::string_view head);

// The first value of the header, its name compared without case; nullptr when absent.
const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

}  // namespace marlun::testing::fakes
