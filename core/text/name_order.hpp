#pragma once
// Orders of names used by sorts, the finals scan and proofing rounds.

#include <string>
#include <string_view>

namespace marlun {

// One file found in an album's finished folder.
struct FinalFileRecord {
  std::string file_name;
  std::string rel_dir;  // "/"-separated, empty for files directly in the finished folder
};

// Natural order: characters by code point, runs of ASCII digits by value (Day 9 < Day 10).
// Runs that differ only in leading zeros are equal; no case folding.
bool less_natural_order(std::string_view a, std::string_view b);

// Folder, then file name, each lower-cased by the full Unicode mapping and compared by bytes.
bool compare_two_names_ignoring_case(const FinalFileRecord& x, const FinalFileRecord& y);

}  // namespace marlun
