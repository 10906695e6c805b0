#pragma once
// What the renderer hands back for one file, and the mode it renders in.
// The cache asks for a rendering only on a miss; the renderer itself lives
// with the decoders and is passed in by whoever owns the cache's callers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

enum class RenderMode : std::uint8_t { Thumbnail = 0, Preview = 1, Pixels = 2 };

struct RenderedImage {
  std::vector<std::uint8_t> jpeg;    // empty in Pixels mode
  std::optional<Rgba8Image> pixels;  // only in Pixels mode
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The JPEG bytes are the whole source file: not worth a cache copy.
  bool is_source_file = false;
};

// Renders `path` so that its longer side is `max_side`.
using PreviewRenderer =
    std::function<ThumbResult<RenderedImage>(const std::filesystem::path& path, std::uint32_t max_side, RenderMode)>;

}  // namespace marlun::decode
