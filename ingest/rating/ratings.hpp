#pragma once
// Star ratings that cameras write into their photos, found by a plain byte
// search for an XMP rating in the first 256 KiB of each file.

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/base/threads.hpp"
#include "ingest/card/card_records.hpp"

namespace marlun::ingest {

inline constexpr std::size_t kRatingReadLimit = 262144;

// Sets the rating of every photo of the scan that has one (1..5), the files
// read on up to four of `workers`.
void read_ratings_parallel(Workers& workers, CardScan& scan);
// 0..5; 0 when the file cannot be read or holds no usable rating.
std::uint8_t read_in_camera_rating(const std::filesystem::path& path);
std::uint8_t find_xmp_rating(std::span<const std::uint8_t> bytes);

}  // namespace marlun::ingest
