#pragma once
// Orders of names used by sorts, the finals scan and proofing rounds.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace marlun {

namespace json {
class Value;
}  // namespace json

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

// (photo id, file name) of a photo entry: "photoId" must be a string; the name is the
// cleaned non-empty "fileName", else the photo id.
std::optional<std::pair<std::string, std::string>> find_photo_ref_fields(const json::Value& value);

}  // namespace marlun
