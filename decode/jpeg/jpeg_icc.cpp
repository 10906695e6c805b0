/*
 * Walks the segments from just after SOI up to the first scan, noting each ICC chunk as a sequence
 * number and a view into the input, then sorts the views and copies them into one profile. A
 * malformed length gives up the whole result, even when chunks were already found.
 */
#include "decode/jpeg/jpeg_icc.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace marlun::decode {

namespace {

constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr char kIccTag[] = "ICC_PROFILE";  // with its NUL: 12 bytes
constexpr std::size_t kChunkHeader = 14;   // the tag, sequence number, chunk count

// Markers that stand alone, without a length: TEM, RST0..7, SOI.
bool stands_alone(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD8); }

}  // namespace

std::optional<std::vector<std::uint8_t>> extract_jpeg_icc_profile(std::span<const std::uint8_t> jpeg) {
  std::vector<std::pair<std::uint8_t, std::span<const std::uint8_t>>> chunks;
  const std::size_t n = jpeg.size();
  std::size_t p = 2;
  while (p + 2 <= n && jpeg[p] == 0xFF) {
    const std::uint8_t code = jpeg[p + 1];
    if (code == 0xFF) {  // a fill byte before the marker
      ++p;
      continue;
    }
    if (code == kStartOfScan || code == kEndOfImage) break;
    if (stands_alone(code)) {
      p += 2;
      continue;
    }
    if (p + 4 > n) return std::nullopt;
    const std::size_t length = std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
    // The length counts its own two bytes, so less than 2 is invalid. At least 4 bytes remain from
    // p, so the subtraction cannot wrap.
    if (length < 2 || length > n - p - 2) return std::nullopt;
    const auto payload = jpeg.subspan(p + 4, length - 2);
    if (code == kApp2 && payload.size() > kChunkHeader && std::memcmp(payload.data(), kIccTag, sizeof kIccTag) == 0)
      chunks.emplace_back(payload[sizeof kIccTag], payload.subspan(kChunkHeader));
    p += 2 + length;
  }
  if (chunks.empty()) return std::nullopt;
  // Stable, so chunks with equal sequence numbers keep their file order.
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> profile;
  for (const auto& [sequence, bytes] : chunks) profile.insert(profile.end(), bytes.begin(), bytes.end());
  return profile;
}

}  // namespace marlun::decode
