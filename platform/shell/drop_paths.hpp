#pragma once
// Drags from outside the application, as the shell takes them from the
// page: the local files of a text/uri-list, and what the shell reports of a
// drag over one web view.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::platform::shell {

enum class DragPhase : std::uint8_t { Enter, Over, Drop, Leave };

// The drag's files and its position in device pixels.
struct OuterDragReport {
  DragPhase phase = DragPhase::Enter;
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
};

// The POSIX paths of the list's file URIs, decoded, in order. Comment lines,
// other schemes, files on other hosts and entries that do not decode to
// UTF-8 are left out; lines may end in CRLF or LF.
std::vector<std::string> file_paths_of_uri_list(std::string_view text);

}  // namespace marlun::platform::shell
