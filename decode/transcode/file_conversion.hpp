#pragma once
// One source file converted into a new file of another format in a
// destination folder. The source is never written: the new file is made in a
// hidden staging folder inside the destination and then given the first free
// name there, by hard link or, where links are refused, by one copy.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records/convert_options.hpp"
#include "core/records/export_options.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

using records::ConvertKind;
using records::ConvertOptions;

// The system calls that write, so that a test can refuse links or fill the disk.
struct ConvertSeams {
  // link(2): 0 or -1 with errno set.
  std::function<int(const char* from, const char* to)> link;
  // write(2): bytes written or -1 with errno set.
  std::function<long(int fd, const void* data, std::size_t size)> write;
  // The JPEG kinds' export of `source` into `folder`; the written path.
  std::function<ThumbResult<std::filesystem::path>(
      const std::filesystem::path& source, const std::filesystem::path& folder, const records::ExportOptions& options)>
      export_file;
};
// link(2), write(2) and the export step.
const ConvertSeams& system_convert_seams();

using ConvertFraction = std::function<void(float fraction)>;

// The written path. Errors: unsupported for a source of another kind, a
// source that is no file or a destination that is no folder; io from the
// system; cancelled when `cancel` is set before the staging folder is made or
// once the staged file is complete; the route's own errors.
ThumbResult<std::filesystem::path> convert_one_file(const std::filesystem::path& source, const ConvertOptions& options,
                                                    const std::filesystem::path& destination,
                                                    const std::atomic<bool>& cancel, const ConvertFraction& progress,
                                                    const ConvertSeams& seams = system_convert_seams());

// A lossless WebP of the PNG, shrunk to `max_edge` on its long side when that
// is given, above 0 and smaller; the PNG's colour profile goes along, no EXIF.
// The source's content chooses its decoder: a JPEG, WebP, GIF, BMP or TIFF
// picture under a PNG's name is read as what it is.
ThumbResult<std::vector<std::uint8_t>> transcode_png_to_webp(const std::filesystem::path& source,
                                                             std::optional<std::uint32_t> max_edge);

// The steps of the transcode, told to a caller that watches what it holds.
enum class TranscodeStep : std::uint8_t { Decoded, Resized, Encoded };
using TranscodeWatch = std::function<void(TranscodeStep)>;
ThumbResult<std::vector<std::uint8_t>> transcode_png_to_webp(const std::filesystem::path& source,
                                                             std::optional<std::uint32_t> max_edge,
                                                             const TranscodeWatch& watch);

// The source's name without its last extension, made safe for a file name;
// "converted" when nothing is left.
std::string converted_file_stem(const std::filesystem::path& source);
// "{stem}.{extension}".
std::string staged_output_name(const std::filesystem::path& source, ConvertKind kind);

// Gives the staged file the first free name "{stem}.{ext}", "{stem} (2).{ext}"
// ... "{stem} (9999).{ext}" in `destination`, never the source's own; an
// existing file is never replaced. A hard link puts it there whole; where
// links are refused, one copy goes to a hidden working file beside the final
// names, is flushed and is renamed without replacing, so no cut copy ever
// lies under a final name. The folder is flushed after.
ThumbResult<std::filesystem::path> place_converted_file(const std::filesystem::path& staged,
                                                        const std::filesystem::path& destination, std::string_view stem,
                                                        std::string_view extension, const std::filesystem::path& source,
                                                        const ConvertSeams& seams = system_convert_seams());

// A private folder inside the destination for one conversion; removed with
// everything in it when the owner ends, errors ignored.
class StagingFolder {
 public:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingFolder();
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

ThumbResult<StagingFolder> make_staging_folder(const std::filesystem::path& destination);

// What conversions killed in `destination` left: the working files and the
// staging folders of processes that are gone. Once per folder at the start of
// a batch; gives how many entries were removed.
std::size_t clear_dead_conversion_files(const std::filesystem::path& destination);

}  // namespace marlun::decode
