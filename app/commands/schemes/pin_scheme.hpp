#pragma once
// The `pin` scheme: the picture of a pin window, decided when the item was
// pinned. The URL is never read; the asking window alone decides.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "app/runtime/side_states.hpp"
#include "core/base/error.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "platform/shell/scheme.hpp"

namespace marlun::app {

class Application;

// Above this a file is never served as it is (inclusive).
inline constexpr std::uint64_t kPinAsIsLimit = 419'430'400;
// The longest side of a pin picture rendered through the preview cache.
inline constexpr std::uint32_t kPinRenderSizeClass = 4096;

// How the picture of a file reaches the web view: its own bytes for the
// formats web views show, a raw's embedded JPEG (with the orientation the
// page applies), else a rendering. Never fails; reads only raw files.
WebImagePlan plan_web_image_source(const std::filesystem::path& path, std::uint64_t size,
                                   std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                   const decode::DecodeEnv& env);

// 404 for a missing file or folder of its path, 500 for the rest; the error's own text.
std::pair<int, std::string> io_error_answer(const IoError& error);

// 423 while locked; the rest on the blocking pool. `render` makes the
// rendered pictures on a cache miss.
void handle_pin_request(Application& app, std::string_view label, platform::shell::SchemeRequest request,
                        platform::shell::SchemeResponder responder, decode::PreviewRenderer render);
// Answers exactly once.
void serve_pin_request(Application& app, std::string_view label, const platform::shell::SchemeRequest& request,
                       platform::shell::SchemeResponder responder, const decode::PreviewRenderer& render);

}  // namespace marlun::app
