#pragma once
// The flattened composite of a PSD or PSB document, never its layers, as an
// 8-bit RGBA image, reduced while decoding when the document is larger than
// asked: a whole-number factor f, at most three of every f rows read, each
// f × f block averaged into one pixel.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// Full resolution (still capped at kPsdMaxOutputPixels).
inline constexpr std::uint32_t kPsdFullSize = 0xFFFF'FFFF;
inline constexpr std::uint64_t kPsdMaxOutputPixels = 64'000'000;
// Documents below this many pixels are decoded by one band.
inline constexpr std::uint64_t kPsdParallelPixels = 4'000'000;

struct PsdReduction {
  std::uint32_t factor = 1;
  std::uint32_t out_width = 0;
  std::uint32_t out_height = 0;
  std::uint32_t samples = 1;  // rows read of every factor rows
  std::uint32_t step = 1;     // between the rows read
  bool operator==(const PsdReduction&) const = default;
};

// The reduction for a document of width × height when the longer side
// should be at least max_side (a divisor below 256 counts as 256).
PsdReduction plan_psd_reduction(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Band threads for a document: 1 below kPsdParallelPixels, else parallel_workers(env).
unsigned psd_band_threads(std::uint32_t width, std::uint32_t height, const DecodeEnv& env);

// Errors: io when the file cannot be opened; corrupt "PSD: ..." for damaged
// files; unsupported "PSD colour mode {}", "PSD depth {}",
// "PSD composite compression {}"; a band's own error.
ThumbResult<Rgba8Image> decode_psd_composite(const std::filesystem::path& path, std::uint32_t max_side,
                                             const DecodeEnv& env);

// The same over a file already open (read only with positioned reads).
ThumbResult<Rgba8Image> decode_psd_composite_from(std::shared_ptr<ReadAt> file, std::uint64_t file_size,
                                                  std::uint32_t max_side, const DecodeEnv& env);

}  // namespace marlun::decode
