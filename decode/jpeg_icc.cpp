#include "decode/jpeg_icc.hpp"

namespace marlun::decode {

std::optional<std::vector<std::uint8_t>> extract_jpeg_icc_profile(std::span<const std::uint8_t>) {
  return std::nullopt;  // not written yet
}

}  // namespace marlun::decode
