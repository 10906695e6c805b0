#pragma once
// The facts the library keeps about a file beyond its file-system data:
// duration, camera name, pixel size and frame count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "decode/decode_env.hpp"
#include "decode/thumb_error.hpp"

namespace marlun::decode {

struct MediaProbe {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> camera;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> frame_count;
};

inline constexpr std::uint64_t kGifProbeMaxBytes = 64 * 1024 * 1024;

ThumbResult<MediaProbe> probe_media_info(const std::filesystem::path& path, const DecodeEnv& env);

// Images of a GIF's bytes; none when it is not a GIF or holds no image.
std::optional<std::uint32_t> count_gif_frames(std::span<const std::uint8_t> bytes);

}  // namespace marlun::decode
