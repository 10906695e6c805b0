#pragma once
// How an exported file is named and written: the stem from a rename pattern,
// a fixed name or the source's own name, cleaned; the extension from the
// format; then the first free name of the folder, created exclusively so two
// writers never share a file, and never the source itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "decode/export/export_options.hpp"
#include "decode/io/thumb_error.hpp"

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

// Writes `data` into the first free candidate of `destination`: into a
// hidden working file there (platform::working_file_name of the first
// candidate's name), flushed, then renamed without replacing onto the first
// candidate that is free and not the source; the folder is flushed after.
// Errors: io (create, write, flush or rename; the working file is removed),
// unsupported "export: no free file name". A working file that a killed
// process left stays hidden until clear_dead_export_files.
ThumbResult<std::filesystem::path> write_to_free_name(const std::filesystem::path& destination, std::string_view stem,
                                                      std::string_view extension, const std::filesystem::path& source,
                                                      std::span<const std::uint8_t> data);

// The same, copying the open file `fd` from its current position to its end.
// The source's size and modification time are read before and after the
// copy; a change, or fewer bytes than its size promised, fails with io
// "export: source changed size while being copied ({} → {} byte)" or
// "export: source changed while being copied", and nothing is placed.
struct OpenSourceFile {
  explicit OpenSourceFile(int source_fd, std::function<void(std::uint64_t copied)> after = {})
      : fd(source_fd), after_piece(std::move(after)) {}
  int fd = -1;
  // Test seam: called after each piece written, with the bytes copied so far
  // (a test shrinks or rewrites the source there).
  std::function<void(std::uint64_t copied)> after_piece;
};
ThumbResult<std::filesystem::path> write_to_free_name(const std::filesystem::path& destination, std::string_view stem,
                                                      std::string_view extension, const std::filesystem::path& source,
                                                      const OpenSourceFile& data);

// The hidden working file in `destination` for a file to be named
// `final_name` (platform::working_file_name); a long name is cut, so the
// working marks always fit: only their form matters to the cleanup.
std::filesystem::path working_file_path(const std::filesystem::path& destination, std::string final_name);

// Removes the working files that dead processes left in `destination` (an
// export or a conversion killed while writing); once per folder at the start
// of a job. Gives how many were removed.
std::size_t clear_dead_export_files(const std::filesystem::path& destination);

}  // namespace marlun::decode
