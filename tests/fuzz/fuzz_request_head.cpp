// The request head of the test servers: whatever a client sends them, the
// parser answers with a head or a fault, and an accepted head holds only
// what it may.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/support/fakes/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::testing::fakes;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Cut where the server would: at the first empty line.
  std::size_t end = input.find("\r\n\r\n");
  std::string_view head = end == std::string_view::npos ? input : input.substr(0, end + 4);
  auto parsed = parse_request_head(head);
  if (!parsed) return 0;
  if (head.size() > kMaxRequestHead || parsed->content_length > kMaxRequestBody) __builtin_trap();
  if (parsed->method.empty() || parsed->target.empty()) __builtin_trap();
  for (const auto& [name, value] : parsed->headers)
    if (name.empty() || value.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  (void)find_header(parsed->headers, "host");
  return 0;
}
