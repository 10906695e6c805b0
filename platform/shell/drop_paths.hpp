#pragma once
// Drags from outside the application, as the shell hands them to the page:
// the local files of a text/uri-list and the event's JSON payload.
#include <string>
#include <string_view>
#include <vector>

namespace marlun::platform::shell {

// The event name the page listens to for drags the shell takes from it.
inline constexpr const char* kNativeDragEvent = "native-drag";

// The POSIX paths of the list's file URIs, decoded, in order. Comment lines,
// other schemes, files on other hosts and entries that do not decode to
// UTF-8 are left out; lines may end in CRLF or LF.
std::vector<std::string> file_paths_of_uri_list(std::string_view text);

// {"type":…,"paths":[…],"position":{"x":…,"y":…}}; `type` is enter, over,
// drop or leave, the position in device pixels.
std::string native_drag_json(std::string_view type, const std::vector<std::string>& paths, int x, int y);

}  // namespace marlun::platform::shell
