#pragma once
// Renders a DNG from its raw sensor data when it carries no usable preview.
// Only the common case is accepted: one raw image with a 2×2 colour filter of
// one red, two green and one blue sample, stored as uncompressed 16-bit
// samples or as lossless JPEG, in tiles or strips, without a linearisation
// table. Everything else is refused with "DNG fast path: …" (valid but not
// handled) or "DNG: …" (the file contradicts itself).

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/source_stream.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/raw/demosaic.hpp"

namespace marlun::decode {

inline constexpr std::uint64_t kDngMaxFileBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kDngMaxSamples = 200'000'000;
inline constexpr std::size_t kDngMaxTiles = 65'536;

// The byte range of one tile or strip; inside the file.
struct TileSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const TileSpan&) const = default;
};

struct DngTileLayout {
  std::uint32_t compression = 1;  // 1 uncompressed, 7 lossless JPEG
  std::size_t tile_width = 0;     // the image width for strips
  std::size_t tile_height = 0;    // rows per strip for strips
  std::vector<TileSpan> tiles;    // left to right, then top to bottom
  bool little_endian = true;      // of uncompressed samples
};

// What the parse phase finds: the image without samples, and where they lie.
struct DngRaw {
  CfaImage image;
  DngTileLayout layout;
};

// Reads the TIFF structure only; nothing of the tile data.
ThumbResult<DngRaw> parse_dng_raw(SourceReader& reader);

// The DNG rendered half size and turned upright, on parallel_workers(env) threads.
ThumbResult<Rgba8Image> decode_dng_raw(SourceReader& reader, const DecodeEnv& env);

// Where the tile workers write: width × height samples, row-major.
struct MosaicTarget {
  std::uint16_t* samples = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
};

// Copies `count` decoded samples of tile `index` into its place, row by row
// (tile_width a row, the last row possibly short). Tile columns and rows
// beyond the image are dropped; what the samples do not reach of the tile's
// part of the image is set to 0, so the workers write the mosaic whole.
void place_dng_tile(std::size_t index, std::span<const std::uint16_t> samples, const DngTileLayout& layout,
                    MosaicTarget mosaic);

// One worker: claims tiles from `next_tile` until none is left and places
// each into the mosaic (the parts of different tiles never overlap). Returns
// how many it decoded; the first error ends it.
ThumbResult<std::size_t> decode_dng_tile_worker(std::atomic<std::size_t>& next_tile, const DngTileLayout& layout,
                                                std::span<const std::uint8_t> file, std::size_t tile_width,
                                                std::size_t tile_height, MosaicTarget mosaic);

// The workers' results in start order (nullopt for a worker that threw): the
// first failure decides, its own error or decode "DNG tile thread panicked".
std::expected<void, ThumbError> first_worker_failure(
    const std::vector<std::optional<ThumbResult<std::size_t>>>& workers);

// A 3×3 matrix from a tag of exactly 9 readable values, row-major.
std::optional<std::array<double, 9>> read_color_matrix(const Ifd& ifd, std::uint16_t tag);

// The first usable FixVignetteRadial of an OpcodeList3 (big-endian bytes).
std::optional<RadialVignette> find_vignette_opcode(std::span<const std::uint8_t> bytes);

// The size the large-decode gate is asked for: the most the decode holds at
// once, the file's copy beside the mosaic (2 bytes a sample), then the mosaic
// beside the RGBA picture (4 bytes a pixel, at most a sample's count), then,
// for a turned file, the picture beside its turned copy.
inline std::uint64_t dng_gate_bytes(std::size_t width, std::size_t height, std::uint64_t file_size,
                                    std::uint16_t orientation = 1) {
  const std::uint64_t samples = std::uint64_t{width} * height;
  std::uint64_t most = std::max(file_size + samples * 2, samples * 6);
  if (orientation >= 2 && orientation <= 8) most = std::max(most, samples * 8);
  return most;
}

}  // namespace marlun::decode
