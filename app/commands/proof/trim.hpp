#pragma once
// Choosing which of a client's hearts to drop when they exceed the
// package: near-duplicates first, then by stars, note and like.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/proof/round_records.hpp"
#include "core/json/value.hpp"

namespace marlun::app {

inline constexpr std::string_view kTrimmedTag = "Loại bớt";
inline constexpr std::string_view kLikedTag = "Khách thích";
inline constexpr float kTrimSimilarity = 0.9f;

// The album's picked tag, trimmed; "proof-trim-no-tag" when blank.
std::expected<std::string, std::string> read_album_trim_options(const json::Value& settings);

// Names compared in their full Unicode lower case.
bool tag_list_contains(std::span<const std::string> names, std::string_view name);

std::int64_t trim_score(const TrimItem& item);

// Marks near-duplicates against the best-rated member of each group (the
// smaller id among equals), orders the list by score, stably, and proposes
// the first `over` entries for dropping.
void build_trim_groups(std::vector<TrimItem>& items, std::span<const std::vector<std::int64_t>> groups,
                       std::int64_t over);

}  // namespace marlun::app
