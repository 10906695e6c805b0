#pragma once
// What makes a file acceptable as the studio's logo: a web image by name and
// by its first bytes, never larger than the service takes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marlun::app {

inline constexpr std::size_t kMaxLogoBytes = 262144;
inline constexpr std::string_view kLogoExtensionText = "Logo phải là PNG, JPEG hoặc WebP.";
inline constexpr std::string_view kLogoSizeText = "Logo tối đa 256 KB.";
inline constexpr std::string_view kLogoSignatureText = "File không phải ảnh PNG, JPEG hoặc WebP.";

// The last extension, ASCII letters folded: jpg, jpeg, png or webp. A name
// that is only an extension (".png") has none.
bool has_logo_extension(std::string_view path);
// A PNG, JPEG (SOI and a marker) or WebP (RIFF....WEBP) start.
bool has_logo_signature(std::span<const std::uint8_t> bytes);

}  // namespace marlun::app
