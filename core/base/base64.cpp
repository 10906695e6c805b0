/*
 * Turns bytes into standard Base64 through OpenSSL and reads it back with a table-driven decoder
 * of its own. The encoders share one piecewise routine, and the unpadded form trims its result.
 * The decoder works in groups of four characters and reports the offset of the one it refuses.
 */
#include "core/base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace marlun {

namespace {

// Built at compile time with an entry for all 256 byte values, so any character can index it; -1
// marks those outside the alphabet, "=" included.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::string at(std::string_view what, std::size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // In pieces, as OpenSSL counts in int; whole groups of three keep the
  // padding at the very end.
  constexpr std::size_t kPiece = 3 * 16384;
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    // EVP_EncodeBlock ends its output with a NUL: one byte of room past it.
    std::array<unsigned char, 4 * kPiece / 3 + 1> piece;
    const int made = EVP_EncodeBlock(piece.data(), bytes.data() + at, static_cast<int>(n));
    // `made` leaves out the closing NUL, so only Base64 characters reach `out`. A full piece of
    // 49152 bytes gives 65536 of them.
    std::copy_n(piece.data(), made, out.data() + written);
    written += static_cast<std::size_t>(made);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Empty text gives an empty vector.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int pads = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group; anywhere else "="
      // falls through to the refusals below.
      if (c == '=' && last && k >= 2) {
        ++pads;
        // A pad shifts in six zero bits, so the bytes keep their places: "TQ==" becomes 0x4D0000
        // and yields the single byte 0x4D.
        group <<= 6;
        continue;
      }
      // Once a pad is seen only another may follow: "AA=A" is refused at offset 3.
      if (pads > 0) return std::unexpected(at("invalid padding", i + k));
      const std::int8_t v = kValues[static_cast<unsigned char>(c)];
      if (v < 0) return std::unexpected(at(c == '=' ? "invalid padding" : "invalid character", i + k));
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // The bits the padding leaves over must be zero.
    if ((pads == 1 && (group & 0xFF) != 0) || (pads == 2 && (group & 0xFFFF) != 0))
      return std::unexpected(at("non-zero trailing bits", i + 3 - static_cast<std::size_t>(pads)));
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace marlun
