#pragma once
// Writers of raw camera data for the decoder tests and the benchmark: a
// lossless JPEG (SOF3) encoder and DNG files with strips or tiles,
// uncompressed or lossless-JPEG compressed, in either byte order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {

struct LosslessJpegSpec {
  std::uint32_t width = 0;  // samples per line of the frame
  std::uint32_t height = 0;
  std::uint32_t components = 1;
  std::uint32_t precision = 16;
  unsigned predictor = 1;
  unsigned point_transform = 0;
  // In samples per component (MCUs); whole lines are coded as restart
  // intervals only when it is a multiple of the width.
  std::uint32_t restart_interval = 0;
  bool table_per_component = false;  // slots 0..n-1 instead of one shared slot 0
  std::uint8_t table_class = 0;      // the high four bits of the DHT table byte
};

// `samples` in the decoder's output order, (y × width + x) × components + c.
// Each value is coded as sample >> point_transform, limited to the precision.
Bytes encode_lossless_jpeg(const LosslessJpegSpec& spec, std::span<const std::uint16_t> samples);

namespace dng_tag {
inline constexpr std::uint16_t kNewSubfileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258,
                               kCompression = 259, kPhotometric = 262, kMake = 271, kModel = 272, kStripOffsets = 273,
                               kOrientation = 274, kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279,
                               kPlanarConfig = 284, kTileWidth = 322, kTileLength = 323, kTileOffsets = 324,
                               kTileByteCounts = 325, kSubIfds = 330, kCfaRepeatPatternDim = 33421, kCfaPattern = 33422,
                               kDngVersion = 50706, kUniqueCameraModel = 50708, kLinearizationTable = 50712,
                               kBlackLevelRepeatDim = 50713, kBlackLevel = 50714, kWhiteLevel = 50717,
                               kDefaultCropOrigin = 50719, kDefaultCropSize = 50720, kColorMatrix1 = 50721,
                               kColorMatrix2 = 50722, kAsShotNeutral = 50728, kBaselineExposure = 50730,
                               kCalibrationIlluminant1 = 50778, kActiveArea = 50829, kOpcodeList3 = 51022;
}

struct DngSpec {
  std::uint32_t width = 32;
  std::uint32_t height = 32;
  std::vector<std::uint16_t> samples;  // width × height, row-major
  bool little_endian = true;
  std::uint32_t compression = 1;  // 1 uncompressed, 7 lossless JPEG
  // Tiles when both are set, else strips of rows_per_strip (absent when 0).
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint32_t rows_per_strip = 0;
  std::optional<std::uint32_t> bits_per_sample = 16;
  std::uint32_t jpeg_precision = 16;  // of the lossless JPEG tiles
  std::array<std::uint8_t, 4> cfa{0, 1, 1, 2};
  std::vector<double> black_level;  // absent when empty
  std::optional<std::array<std::uint32_t, 2>> black_level_repeat;
  std::optional<double> white_level = 65535;
  std::optional<std::array<double, 9>> color_matrix1;
  std::optional<std::array<double, 9>> color_matrix2;
  std::optional<std::uint32_t> calibration_illuminant1;
  std::optional<std::array<double, 3>> as_shot_neutral;
  std::optional<double> baseline_exposure;
  std::optional<std::array<std::uint32_t, 4>> active_area;
  std::optional<std::array<double, 2>> crop_origin;
  std::optional<std::array<double, 2>> crop_size;
  std::optional<std::uint32_t> orientation;
  Bytes opcode_list3;  // absent when empty
  // IFD0 a small RGB preview and the raw image in SubIFD number raw_subifd
  // (after that many preview SubIFDs); the raw image is IFD0 when unset.
  std::optional<std::size_t> raw_subifd;
};

// The writer of a DNG: IFD 0 is IFD0, and raw_ifd the IFD of the CFA image,
// whose entries the tests may change before building.
struct DngFile {
  TiffWriter writer;
  std::size_t raw_ifd = 0;
  TiffIfd& raw() { return writer.ifd(raw_ifd); }
  TiffIfd& ifd0() { return writer.ifd(0); }
  Bytes build() const { return writer.build(); }
};
DngFile make_dng(const DngSpec& spec);

// Entries of an IFD by tag: replaced in place or inserted in tag order.
void set_entry(TiffIfd& ifd, TiffEntry entry);
void remove_entry(TiffIfd& ifd, std::uint16_t tag);
TiffEntry* entry_of(TiffIfd& ifd, std::uint16_t tag);

// SHORT values when all fit, else RATIONAL (den 10000) or SRATIONAL when
// any is negative or `is_signed`.
TiffEntry number_entry(const TiffWriter& w, std::uint16_t tag, std::span<const double> values, bool is_signed = false);
TiffEntry double_entry(const TiffWriter& w, std::uint16_t tag, std::span<const double> values);

// An OpcodeList of (id, parameters) pairs, big-endian, version 0x01030000, flags 0.
Bytes opcode_list(const std::vector<std::pair<std::uint32_t, Bytes>>& opcodes);
// The 56 parameter bytes of a FixVignetteRadial (k0..k4, cx, cy).
Bytes vignette_params(const std::array<double, 7>& params);

}  // namespace marlun::testing
