#pragma once
// SHA-256 of bytes in memory (OpenSSL), as 64 lower-case hex digits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marlun {

std::string sha256_hex_of_bytes(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex_of_bytes(std::string_view text) {
  return sha256_hex_of_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace marlun
