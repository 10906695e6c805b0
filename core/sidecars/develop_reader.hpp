#pragma once
// Reads the develop settings another raw editor recorded for one image: camera-raw
// properties ("crs:") in XMP embedded in the file or in a sidecar, else a Capture One
// settings file. Only reads; every unreadable source is passed over.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/sidecars/develop_settings.hpp"

namespace marlun {

inline constexpr std::size_t kDevelopFileCap = 16777216;  // sidecars, settings files, presets

// One tag found by scan_tags; views into the scanned text, offsets in bytes.
struct TagToken {
  std::string_view name;        // prefix included; for a closing tag the name after "/"
  std::string_view attributes;  // from the white space that ended the name; may be empty
  std::size_t start = 0;        // the "<"
  std::size_t end = 0;          // just past the ">"
  bool closing = false;
  bool self_closing = false;
};

// Nothing when no source yields a setting; InvalidArgument "not a file path: ..." for a
// path without a final file name.
Result<std::optional<DevelopSettings>> load_develop_settings(const std::filesystem::path& image);

// The camera-raw settings of an XMP text, first occurrence of a key winning.
std::map<std::string, std::string> parse_crs_settings(std::string_view xmp);

// The entries of a Capture One settings text ("E" elements inside "DL" or "SL"), first key winning.
std::map<std::string, std::string> parse_capture_one_settings(std::string_view text);

// A tolerant tag scanner: never fails; markup it cannot finish ends the scan.
std::vector<TagToken> scan_tags(std::string_view text);

// Quoted attributes in order; unquoted or valueless ones are dropped.
std::vector<std::pair<std::string, std::string>> parse_tag_attributes(std::string_view text);

// One pass over the five named and the numeric references; anything else stays literal.
std::string unescape_xml(std::string_view text);

// The whole file, at most kDevelopFileCap bytes, else an I/O error.
Result<std::string> read_file_capped(const std::filesystem::path& path);

// read_file_capped, decoded as UTF-8 with invalid sequences replaced.
Result<std::string> read_text_lossy(const std::filesystem::path& path);

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace marlun
