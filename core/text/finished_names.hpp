#pragma once
// The name keys that pair a finished photo with the photo it was made from:
// photographers name their edits by hand ("IMG_0001-edit.jpg", "IMG_0001
// copy.jpg", "Cô dâu_HoànThiện.jpg"), so names are compared folded and with
// the usual markers taken off. The library keeps the matching key of every
// item, so both live below the database.

#include <string>
#include <string_view>

namespace marlun {

// The key that pairs a finished file with an album photo: the folded, trimmed
// stem without "-edit", "_edit", " copy", "_hoanthien", "-hoanthien" and a
// "-1".."-9" copy number, repeated while any comes off.
std::string final_file_key(std::string_view name);
// The stored key of a finished file: the folded, trimmed stem, markers kept.
std::string final_stem_key(std::string_view name);

}  // namespace marlun
