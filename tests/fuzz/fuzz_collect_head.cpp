// The collect server's request head: whatever a local process sends, the
// reader answers with a request, a fault or "more", and an accepted request
// holds only what the gate may rely on.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "collect/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::collect;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const HeadRead read = read_collect_request_head(input);
  if (std::holds_alternative<HeadIncomplete>(read)) {
    if (input.size() > kMaxHeadBytes || input.find("\r\n\r\n") != std::string_view::npos) __builtin_trap();
    return 0;
  }
  if (const auto* f = std::get_if<HeadFailure>(&read)) {
    if (f->status != 400 && f->status != 431) __builtin_trap();
    return 0;
  }
  const auto& r = std::get<CollectRequest>(read);
  if (r.method.empty() || r.path.empty() || r.path.front() != '/' || r.path.find('?') != std::string::npos)
    __builtin_trap();
  for (const auto& [name, value] : r.headers) {
    for (char c : name)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    if (name.find_first_of("\r\n:") != std::string::npos && name.find("\r\n") != std::string::npos) __builtin_trap();
  }
  const auto length = collect_body_length(r, 16 * 1024);
  if (const auto* b = std::get_if<BodyLength>(&length); b && b->bytes > 16 * 1024) __builtin_trap();
  (void)find_header(r, "Host");
  return 0;
}
