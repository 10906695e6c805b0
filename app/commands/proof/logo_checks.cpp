/*
 * Judges a logo by two separate tests, one on the path's text and one on the leading bytes.
 * Neither opens the file or compares its extension with the format found.
 */
#include "app/commands/proof/logo_checks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/text/text_util.hpp"

namespace marlun::app {

bool has_logo_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path ending in "/" leaves an empty name here.
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (utf8_error_offset(ext)) return false;
  std::string folded(ext);
  std::ranges::transform(folded, folded.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return folded == "jpg" || folded == "jpeg" || folded == "png" || folded == "webp";
}

bool has_logo_signature(std::span<const std::uint8_t> b) {
  static constexpr std::array<std::uint8_t, 8> kPng{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() > 7 && std::equal(kPng.begin(), kPng.end(), b.begin())) return true;
  if (b.size() < 3) return false;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;
  // Bytes 4 to 7 hold the RIFF length and are not compared; the size test covers the twelve bytes
  // read.
  return b.size() > 11 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

}  // namespace marlun::app
