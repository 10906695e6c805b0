/*
 * Turns the first 26 bytes of a PSD or PSB file into a PsdHeader, reading each number big-endian
 * and rejecting a bad signature, version, side or channel count.
 */
#include "decode/psd/psd_header.hpp"

#include <cstring>
#include <string>

#include "decode/io/source_stream.hpp"

namespace marlun::decode {

ThumbResult<PsdHeader> parse_psd_header(std::span<const std::uint8_t> b) {
  auto corrupt = [](std::string text) { return thumb_fail(ThumbError::corrupt("PSD: " + text)); };
  // Has to come first, because every read below uses a fixed offset within these 26 bytes.
  if (b.size() < kPsdHeaderBytes) return corrupt("header truncated");
  if (std::memcmp(b.data(), "8BPS", 4) != 0) return corrupt("not a Photoshop file");
  const std::uint16_t version = load_u16(b.data() + 4, false);
  if (version != 1 && version != 2) return corrupt("version " + std::to_string(version));
  PsdHeader h;
  h.is_psb = version == 2;
  h.channels = load_u16(b.data() + 12, false);
  h.height = load_u32(b.data() + 14, false);
  h.width = load_u32(b.data() + 18, false);
  h.depth = load_u16(b.data() + 22, false);
  h.color_mode = load_u16(b.data() + 24, false);
  // The version sets the side limit: a width of 40,000 fails in version 1 and passes in version 2.
  // Depth and colour mode are stored unchecked.
  const std::uint32_t limit = h.is_psb ? 300'000 : 30'000;
  if (h.channels < 1 || h.channels > 56 || h.width < 1 || h.width > limit || h.height < 1 || h.height > limit)
    return corrupt("bad header");
  return h;
}

}  // namespace marlun::decode
