#pragma once
// What every image scheme shares: the plain-text refusal, the JPEG answer,
// and the reading of the request URL (raw text, never percent-decoded).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/scheme.hpp"

namespace marlun::app {

class Application;

using platform::shell::SchemeRequest;
using platform::shell::SchemeResponder;
using platform::shell::SchemeResponse;

// The origin the application's own pages are served under.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Status, "content-type" text/plain, "cache-control" no-store, the text.
SchemeResponse text_response(int status, std::string_view text);
// 200 image/jpeg, nosniff, and a year-long immutable cache only when the URL
// names a version (`v`); otherwise "no-cache".
SchemeResponse jpeg_response(std::span<const std::uint8_t> jpeg, bool has_version);

// Lets the application's own page read the answer's bytes (its workers decode
// large previews off the page's main thread); any other origin still may only
// show the picture.
void allow_app_reader(SchemeResponse& answer, const SchemeRequest& request);

// The first path segment as a signed 64-bit decimal (up to "/", "%" or the end).
std::optional<std::int64_t> request_item_id(const SchemeRequest& request);
// The first "s=" decides: its unsigned 32-bit value, or none.
std::optional<std::uint32_t> query_size(const SchemeRequest& request);
// The value of the first "l=" part, unchanged; an empty value is a value.
std::optional<std::string> query_library_key(const SchemeRequest& request);
// Any part whose key is "v", with or without a value.
bool query_has_version(const SchemeRequest& request);

}  // namespace marlun::app
