#pragma once
// The structure of JPEG and raw files, read without decoding pixels: EXIF
// fields, the pixel size, the orientation and the usable embedded JPEGs
// (largest first); for Canon CR3 also the HEVC-coded previews and the tiled
// HEVC image.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "decode/io/thumb_error.hpp"
#include "decode/io/tiff_scan.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

// (offset of the box's first byte, length of the whole box).
struct BoxRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const BoxRange&, const BoxRange&) = default;
};

// One HEVC-coded "THMB" or "PRVW" image of a CR3 file.
struct HevcPreview {
  std::optional<BoxRange> colr;
  std::optional<BoxRange> pixi;
  BoxRange hvcc;
  BoxRange data;  // the coded image inside "IMGD"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The tiled HEVC image that the first track of a CR3 file describes.
struct HevcGrid {
  std::optional<BoxRange> colr;
  std::optional<BoxRange> pixi;
  BoxRange hvcc;
  BoxRange data;  // the track's first sample
  std::uint32_t width = 0, height = 0;
  std::uint32_t grid_rows = 0, grid_columns = 0;
  std::uint32_t grid_width = 0, grid_height = 0;
};

struct ContainerInfo {
  ExifFields exif;
  std::optional<PixelSize> size;
  std::uint16_t orientation = 1;
  std::vector<EmbeddedJpeg> embedded;
  std::vector<HevcPreview> hevc_previews;
  std::optional<HevcGrid> hevc_grid;
  // A TIFF-based raw (not RAF, not CR3) that lists no embedded JPEG: only a
  // decode of its raw data (a DNG) can show it. The DNG decoder checks the rest.
  bool dng_candidate = false;
};

// Tests every candidate's bytes for an accepted 8-bit frame header; drops
// repeated offsets, cuts lengths at the file's end, sorts by area then length.
std::vector<EmbeddedJpeg> collect_embedded_jpegs(SourceReader& reader, const std::vector<PreviewCandidate>& candidates);

// Errors: unsupported "12-bit JPEG is not supported" (any precision but 8);
// corrupt "not a JPEG / no SOF"; io when a read failed on the way.
ThumbResult<ContainerInfo> parse_jpeg_container(SourceReader& reader);

// Fuji RAF, Canon CR3, or a TIFF structure from byte 0. Errors: corrupt
// "empty file", "RAF header truncated", "RAF JPEG offset outside file", "bad
// CR3 structure", "unreadable TIFF structure"; unsupported "unknown RAW
// container"; io when a read failed on the way.
ThumbResult<ContainerInfo> parse_raw_container(SourceReader& reader);

bool is_cr3_file(SourceReader& reader);
std::optional<HevcPreview> read_hevc_preview(SourceReader& reader, std::uint64_t start, std::uint64_t end);
// A JPEG inside a "THMB" (length field at 16) or "PRVW" (at 20) box.
std::optional<PreviewCandidate> find_preview_jpeg(SourceReader& reader, std::uint64_t start, std::uint64_t payload,
                                                  std::uint64_t end, std::uint64_t length_field);
// (offset, size) of the first sample of a "trak" box's track.
std::optional<PreviewCandidate> first_track_sample(SourceReader& reader, std::uint64_t payload, std::uint64_t end);

// The embedded JPEGs of a raw or JPEG file, as its container reader lists
// them. Other kinds: unsupported "{kind} has no embedded JPEG", without
// opening the file.
ThumbResult<std::vector<EmbeddedJpeg>> list_embedded_jpegs(const std::filesystem::path& path, const DecodeEnv& env);

}  // namespace marlun::decode
