#pragma once
// One walk over a TIFF tree (main chain, sub-IFDs, EXIF and interoperability
// IFDs, the preview layouts of camera maker notes) that collects the fields
// the metadata summary needs, the largest full-resolution image size and
// every embedded JPEG preview candidate.
//
// The walk is bounded: depth 5, 64 IFDs in all, 16 sub-IFD pointers per IFD
// and 8 IFDs per sub-IFD chain. Nothing here reports an error; what cannot be
// read is not collected.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/io/source_stream.hpp"

namespace marlun::decode {

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

// The value fields of a scan: what the container readers hand on.
struct ExifFields {
  std::optional<std::pair<std::int64_t, std::int64_t>> exposure_time;
  std::optional<double> f_number;
  std::optional<double> focal_length;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> date_time;
  std::optional<std::string> capture_date_time;
  std::optional<std::string> capture_offset_time;
  std::optional<std::string> lens_make;
  std::optional<std::string> lens_model;
  std::optional<std::string> interop_index;
  std::optional<std::string> capture_sub_sec_time;
  std::optional<std::string> body_serial;
  std::optional<std::uint32_t> iso;
  std::optional<std::uint32_t> pixel_x;
  std::optional<std::uint32_t> pixel_y;
  std::optional<std::uint32_t> color_space;
  std::optional<std::uint16_t> orientation;
  std::optional<std::uint8_t> rating;
};

struct PreviewCandidate {
  std::uint64_t offset = 0;  // absolute
  std::uint64_t length = 0;
  friend bool operator==(const PreviewCandidate&, const PreviewCandidate&) = default;
};

struct TiffScan {
  explicit TiffScan(SourceReader& r) : reader(&r) { visited_ifds.reserve(16); }

  ExifFields fields;
  std::vector<PreviewCandidate> previews;  // in the order found; no repeated offset
  std::optional<PixelSize> ifd0_size;
  std::optional<PixelSize> main_image_size;
  std::optional<PixelSize> default_crop_size;
  std::vector<std::uint64_t> visited_ifds;  // at most 64
  SourceReader* reader;
};

inline constexpr std::size_t kMaxVisitedIfds = 64;

// Walks one IFD (relative to h.base) and what hangs below it; the next-IFD
// offset when it was walked, nothing when not (unreadable, visited, too deep).
std::optional<std::uint32_t> scan_ifd(TiffScan& scan, const TiffHeader& h, std::uint32_t offset, unsigned depth,
                                      bool first_of_main_chain);
void collect_ifd0_fields(TiffScan& scan, const Ifd& ifd);
void collect_exif_fields(TiffScan& scan, const Ifd& exif_ifd);
void scan_maker_note(TiffScan& scan, const TiffHeader& h, std::uint64_t offset, std::uint64_t length, unsigned depth);
void scan_maker_ifd(TiffScan& scan, const TiffHeader& h, std::uint32_t offset, unsigned depth);
void add_preview_candidate(TiffScan& scan, std::uint64_t base, std::uint64_t offset, std::uint64_t length);
bool mark_ifd_visited(TiffScan& scan, std::uint64_t absolute_offset);

// The TIFF structure whose header is at `offset`, its main chain walked;
// nothing when it has no readable first IFD. Read failures latch the reader.
std::optional<TiffScan> read_tiff_scan(SourceReader& reader, std::uint64_t offset);

}  // namespace marlun::decode
