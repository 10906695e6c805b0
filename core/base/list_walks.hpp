#pragma once
// Small walks over lists that the library layer and its callers share, and the
// sRGB decoding table of the colour conversion.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marlun {

// ---- known tag ids -------------------------------------------------------

// Lower-cased tag name -> tag id, keyed by tag_name_lower.
using TagNameMap = std::unordered_map<std::string, std::int64_t>;

// Unicode default full lower case of a whole string (final sigma included),
// with no normalisation; the key form of TagNameMap.
std::string tag_name_lower(std::string_view name);

struct TagNameCursor {
  std::span<const std::string> names;
  std::size_t pos = 0;
};

struct KnownTagId {
  std::string_view name;  // as listed, not lower-cased
  std::int64_t id = 0;
};

// The next listed name that names a known tag; nothing at the end of the list.
std::optional<KnownTagId> next_known_tag_id(TagNameCursor& cursor, const TagNameMap& map);

// ---- ids listed in a comma-separated text -------------------------------

struct ListedIdCursor {
  explicit ListedIdCursor(std::string_view text) : text(text) {}
  std::string_view text;
  std::size_t pos = 0;
  bool done = false;
};

// The next piece that reads as a signed 64-bit decimal ("+"/"-" allowed);
// pieces that do not read are skipped.
std::optional<std::int64_t> next_listed_id(ListedIdCursor& cursor);

// ---- items paired with their scan results --------------------------------

// Walks both lists in step up to the shorter length and keeps the pairs whose
// result is not of the "nothing was read" kind. The pairs point into the lists.
template <class Item, class ScanResult, class NothingRead>
std::vector<std::pair<const Item*, const ScanResult*>> pair_items_with_scan_results(std::span<const Item> items,
                                                                                    std::span<const ScanResult> results,
                                                                                    NothingRead&& nothing_read) {
  std::vector<std::pair<const Item*, const ScanResult*>> out;
  const std::size_t n = items.size() < results.size() ? items.size() : results.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (nothing_read(results[i])) continue;
    out.emplace_back(&items[i], &results[i]);
  }
  return out;
}

// ---- sRGB decoding table -------------------------------------------------

// Linear light of each 8-bit sRGB code (IEC 61966-2-1), in single precision.
std::array<float, 256> build_srgb_linear_table();

// The process-wide table, built once on first use.
struct SrgbLinearTable {
  const std::array<float, 256>& table() const;
  float operator[](std::uint8_t code) const { return table()[code]; }
};
inline constexpr SrgbLinearTable SRGB_TO_LINEAR{};

}  // namespace marlun
