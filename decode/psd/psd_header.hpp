#pragma once
// The fixed 26-byte header of a PSD or PSB file.

#include <cstdint>
#include <span>

#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

struct PsdHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t channels = 0;
  std::uint16_t depth = 0;
  std::uint16_t color_mode = 0;
  bool is_psb = false;
};

inline constexpr std::size_t kPsdHeaderBytes = 26;

// Signature, version, sides and channel count; errors are corrupt "PSD: "
// with "header truncated", "not a Photoshop file", "version {}" or "bad header".
ThumbResult<PsdHeader> parse_psd_header(std::span<const std::uint8_t> bytes);

}  // namespace marlun::decode
