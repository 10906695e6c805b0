#pragma once
// The ICC profile a JPEG stream carries in its APP2 "ICC_PROFILE" chunks.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marlun::decode {

// The chunks joined in sequence order; none without one, or when a segment
// length points outside the data.
std::optional<std::vector<std::uint8_t>> extract_jpeg_icc_profile(std::span<const std::uint8_t> jpeg);

}  // namespace marlun::decode
