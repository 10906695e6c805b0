#pragma once
// The facts the library keeps about a file beyond its file-system data:
// duration, camera name, pixel size and frame count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "decode/io/decode_env.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

struct MediaProbe {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> camera;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> frame_count;
};

inline constexpr std::uint64_t kGifProbeMaxBytes = 64 * 1024 * 1024;
// The cards the thumbnail renderer draws for audio and font files.
inline constexpr std::uint32_t kAudioCardWidth = 280, kAudioCardHeight = 140;
inline constexpr std::uint32_t kFontCardSide = 600;

ThumbResult<MediaProbe> probe_media_info(const std::filesystem::path& path, const DecodeEnv& env);

// frames * 1000 / rate, rounded half away from zero; nothing without a rate or frames.
std::optional<std::int64_t> audio_duration_ms(double rate, std::uint64_t frames);

// Images of a GIF's bytes; none when it is not a GIF or holds no image.
std::optional<std::uint32_t> count_gif_frames(std::span<const std::uint8_t> bytes);

}  // namespace marlun::decode
