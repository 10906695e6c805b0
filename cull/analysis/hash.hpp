#pragma once
// The two 64-bit perceptual hashes of a grey plane, compared by Hamming
// distance, and the search for photos that are the same picture.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "cull/analysis/prep.hpp"

namespace marlun::cull {

// Row k, column n: cos(pi * (2n + 1) * k / 64), k = 0..8, n = 0..31. Built once.
const std::array<std::array<float, 32>, 9>& dct_basis();

// 0 for an empty plane; bit 63 is the first comparison.
std::uint64_t grey_dhash(const LumaPlane& plane);
// 0 for an empty plane or one without structure.
std::uint64_t grey_phash(const LumaPlane& plane);

inline int hamming_distance(std::uint64_t a, std::uint64_t b) { return __builtin_popcountll(a ^ b); }

struct DuplicateProbe {
  std::optional<std::int64_t> captured_at_ms;
  std::optional<std::uint64_t> file_size;
  std::uint64_t phash = 0;
  std::uint64_t dhash = 0;
  float sharpness_score = 0;
  float mean_luma = 0;
};

// Sets of probe indices, each ascending and of two or more.
std::vector<std::vector<std::size_t>> find_exact_duplicates(const std::vector<DuplicateProbe>& probes);

}  // namespace marlun::cull
