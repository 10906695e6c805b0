#pragma once
// Standard Base64 (RFC 4648), written by OpenSSL and read strictly: "=" padding required, and white
// space, other characters and non-zero trailing bits refused, so that one
// text has one meaning.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlun {

// With "=" padding.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same without its "=" padding (thumbhashes, PHC strings).
std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes);

// The bytes, or why the text is not Base64 ("invalid character at offset 3").
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

}  // namespace marlun
