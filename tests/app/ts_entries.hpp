#pragma once
// Reading the generated front-end types back in tests.

#include <string>
#include <utility>
#include <vector>

namespace marlun::testing {

// The lines of the exported interface that `open` begins ("export interface
// Commands {\n"), each keyed by the quoted name it starts with, in file order.
inline std::vector<std::pair<std::string, std::string>> interface_entries(const std::string& text,
                                                                          const std::string& open) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return out;
  std::size_t at = start + open.size();
  while (at < text.size() && text.compare(at, 2, "}\n") != 0) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end + 1 - at);
    const std::size_t name_end = line.find("\":");
    out.emplace_back(name_end == std::string::npos ? line : line.substr(3, name_end - 3), line);
    at = end + 1;
  }
  return out;
}

}  // namespace marlun::testing
