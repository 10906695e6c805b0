#pragma once
// The `media` scheme: an item's own file, unchanged, in byte ranges, for the
// players, the images whose transparency must show and the font previews.
// Nothing is decoded or cached; every request reads the file again.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "platform/shell/scheme.hpp"

namespace marlun::app {

class Application;

// One ranged answer never carries more than this.
inline constexpr std::uint64_t kMediaSpanLimit = 4'194'304;
// A file asked for without a usable range comes whole up to this size.
inline constexpr std::uint64_t kMediaWholeFileLimit = 67'108'864;

// The media type of an extension (lower-case), or none: such files are not served.
std::optional<std::string_view> media_mime_type(std::string_view extension);

struct RangeOutcome {
  enum class Kind { Bytes, Unsatisfiable, Ignored };
  Kind kind = Kind::Ignored;
  std::uint64_t start = 0;  // Bytes: first and last byte, inclusive
  std::uint64_t end = 0;

  static RangeOutcome bytes(std::uint64_t start, std::uint64_t end) { return {Kind::Bytes, start, end}; }
  static RangeOutcome unsatisfiable() { return {Kind::Unsatisfiable, 0, 0}; }
  static RangeOutcome ignored() { return {Kind::Ignored, 0, 0}; }
  friend bool operator==(const RangeOutcome&, const RangeOutcome&) = default;
};

// One "bytes=" range against a file of `size` bytes, its span cut to
// kMediaSpanLimit. Several ranges, other units and unreadable numbers are
// ignored (the whole-file rule applies).
RangeOutcome parse_range_header(std::optional<std::string_view> value, std::uint64_t size);

// Bytes `start` to `end` inclusive of the open file; fewer when the file has
// become shorter.
std::expected<std::string, IoError> read_file_range(int fd, std::uint64_t start, std::uint64_t end);

// The `origin` header when it is visible ASCII (and tabs) and not one of the
// origins the application's own pages are served under.
std::optional<std::string> foreign_request_origin(const platform::shell::SchemeRequest& request);

// The origin a font answer names in `access-control-allow-origin`: only a page
// of our own ("app://localhost", and the plugin pages once a plugin host
// runs), never whatever origin asks.
std::optional<std::string> font_reader_origin(Application& app, const platform::shell::SchemeRequest& request);

// Refuses locked, pin, Pinterest and plugin windows at once; the rest runs on
// the blocking pool.
void handle_media_request(Application& app, std::string_view label, platform::shell::SchemeRequest request,
                          platform::shell::SchemeResponder responder);
// The blocking body; answers exactly once, a thrown exception as 500 "media panic".
void serve_media_request(Application& app, const platform::shell::SchemeRequest& request,
                         platform::shell::SchemeResponder responder);

}  // namespace marlun::app
