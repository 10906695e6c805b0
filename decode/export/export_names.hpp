#pragma once
// How an exported file is named and written: the stem from a rename pattern,
// a fixed name or the source's own name, cleaned; the extension from the
// format; then the first free name of the folder, created exclusively so two
// writers never share a file, and never the source itself.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "decode/export/export_options.hpp"
#include "decode/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint32_t kMaxFreeNameNumber = 9999;
inline constexpr std::size_t kMaxExportStemBytes = 200;

// "$O" is the original stem; "%N…N" the counter zero-padded to min(k, 12)
// digits; everything else is copied.
std::string render_rename_pattern(std::string_view pattern, std::string_view original_stem, std::uint32_t counter);

// Control characters and "/", ":", "\" become "_"; trimmed, leading dots
// dropped, cut to 200 bytes at a character boundary. May be empty.
std::string sanitize_export_stem(std::string_view text);

struct ExportNameParts {
  std::string stem;
  std::string extension;  // no dot; empty only for `original` of a source without one
  friend bool operator==(const ExportNameParts&, const ExportNameParts&) = default;
};

ExportNameParts export_name_parts(const std::filesystem::path& source, const records::ExportOptions& options);

// The first-choice name: "stem.ext", or the stem alone without extension.
std::string export_file_name(const std::filesystem::path& source, const records::ExportOptions& options);

// The name of candidate n (1: plain, 2..9999: "stem (n).ext").
std::string free_name_candidate(std::string_view stem, std::string_view extension, std::uint32_t n);

// Writes `data` into the first free candidate of `destination`. Errors:
// io (create or write; a partly written file is removed), unsupported
// "export: no free file name".
ThumbResult<std::filesystem::path> write_to_free_name(const std::filesystem::path& destination, std::string_view stem,
                                                      std::string_view extension, const std::filesystem::path& source,
                                                      std::span<const std::uint8_t> data);

// The same, copying the open file `source_fd` from its current position to its end.
struct OpenSourceFile {
  int fd = -1;
};
ThumbResult<std::filesystem::path> write_to_free_name(const std::filesystem::path& destination, std::string_view stem,
                                                      std::string_view extension, const std::filesystem::path& source,
                                                      OpenSourceFile data);

}  // namespace marlun::decode
