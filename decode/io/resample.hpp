#pragma once
// The one image resampler of the application: separable convolution of 8-bit
// RGBA rasters, shared by everything that resizes. Fixed point throughout;
// the inner loops are plain enough for the compiler to vectorise.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace marlun::decode {

enum class ResampleFilter : std::uint8_t {
  Box,         // support 1/2: the source pixels whose centres fall in the footprint
  Triangle,    // support 1: linear
  Hamming,     // support 1: Hamming-windowed sinc
  CatmullRom,  // support 2: cubic, a = -1/2
  Lanczos3,    // support 3: three-lobed windowed sinc
  Area,        // each source pixel weighted by how much of it the footprint covers
};

enum class AlphaMode : std::uint8_t {
  Straight,       // all four channels filtered alike
  Premultiplied,  // colour weighted by alpha, so clear pixels lend no colour
};

// Which inner loops a resampler runs: the fastest this processor has, the
// fastest of vectors at most 128 bits wide, or the plain C++ ones of every
// build. All give the same bytes.
enum class ResampleLoops : std::uint8_t { Fastest, Width128, Portable };

namespace detail {

// The horizontal windows again, for the widest vector loops: every output
// pixel reads `taps` (an even number) source pixels from the byte at its
// offset in the row, and the weights of four output pixels lie side by side.
// Empty when those loops do not run.
struct QuadTaps {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> offsets;  // to the last quad's end
  std::vector<std::int16_t> weights;
};

}  // namespace detail

// Holds its scratch buffers between calls, so one per thread (thread_resampler)
// reuses them; not for use by two threads at once. The filtered rows are a
// band's (kBandScratchBytes, below the size the heap maps apart, so a band
// freed by one call is the next call's without fresh pages); a buffer above
// kKeptScratchBytes goes back to the heap when the call ends.
class Resampler {
 public:
  static constexpr std::size_t kBandScratchBytes = 12u << 20;
  static constexpr std::size_t kKeptScratchBytes = 2u << 20;

  // `band_bytes`: the filtered rows held at a time (at least one band row).
  explicit Resampler(ResampleLoops loops = ResampleLoops::Fastest, std::size_t band_bytes = kBandScratchBytes)
      : loops_(loops), band_bytes_(band_bytes) {}

  // Resamples the whole source (sw × sh, rows of sw × 4 bytes) into dst
  // (dw × dh, rows of dw × 4 bytes). Along an axis that shrinks, the
  // filter's support widens by the reduction factor. Errors are plain texts:
  // a zero side or a buffer shorter than its size.
  std::expected<void, std::string> resample(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh,
                                            std::span<std::uint8_t> dst, std::uint32_t dw, std::uint32_t dh,
                                            ResampleFilter filter, AlphaMode alpha = AlphaMode::Straight);

  // A part of the source in source pixels, fractions allowed.
  struct Region {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
  };
  // As resample, but maps only `region` onto the whole destination; pixels
  // just outside it still feed the filter's edges, as when it is whole. A
  // region that is empty, not finite or reaches outside the source is an error.
  std::expected<void, std::string> resample_region(std::span<const std::uint8_t> src, std::uint32_t sw,
                                                   std::uint32_t sh, Region region, std::span<std::uint8_t> dst,
                                                   std::uint32_t dw, std::uint32_t dh, ResampleFilter filter,
                                                   AlphaMode alpha = AlphaMode::Straight);

  // The taps of one output pixel along an axis.
  struct Window {
    std::uint32_t first = 0;  // first source pixel
    std::uint32_t count = 0;  // source pixels taken
    std::size_t weights = 0;  // index of the first weight
  };

 private:
  ResampleLoops loops_;
  std::size_t band_bytes_;
  std::vector<Window> hwin_, vwin_;
  std::vector<std::int32_t> hweights_, vweights_;
  detail::QuadTaps hquads_;
  std::vector<std::int16_t> mid_;     // the horizontally filtered rows, 6 fraction bits
  std::vector<std::int32_t> acc_;     // one output row being summed
  std::vector<std::uint8_t> premul_;  // the source with colour times alpha
  std::vector<const std::int16_t*> rows_;

  void release_large_scratch();
};

// Resampler::resample of a whole image with straight alpha, made row by row
// for a caller that decodes and encodes as it goes: the source rows go in
// from the top, and each output row can be taken as soon as the rows it
// reads are in. The same bytes; only the few filtered rows the filter spans
// are held. Reusable: start begins the next image.
class RowResampler {
 public:
  explicit RowResampler(ResampleLoops loops = ResampleLoops::Fastest) : loops_(loops) {}

  // Errors as Resampler::resample gives them for a zero side. The same sizes
  // and filter as the last image reuse its windows.
  std::expected<void, std::string> start(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
                                         ResampleFilter filter);
  // The next source row, sw × 4 bytes; rows past the last are ignored.
  // False, taking nothing, while an output row is ready: take it first.
  bool push(const std::uint8_t* row);
  // The next output row (dw × 4 bytes, valid until the next take or start),
  // or null while a row it reads is still to come or when all were taken.
  const std::uint8_t* take();

 private:
  ResampleLoops loops_;
  std::uint32_t sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  ResampleFilter filter_ = ResampleFilter::Box;
  std::uint32_t first_row_ = 0, end_row_ = 0;  // the source rows some output row reads
  std::vector<Resampler::Window> hwin_, vwin_;
  std::vector<std::int32_t> hweights_, vweights_;
  detail::QuadTaps hquads_;
  std::vector<std::uint32_t> ready_after_;  // per output row: the source rows that must be in first
  std::uint32_t ring_rows_ = 1;
  std::size_t row_values_ = 0;
  std::vector<std::int16_t> ring_;  // filtered source row r at slot r % ring_rows_
  std::vector<std::int32_t> acc_;
  std::vector<std::uint8_t> out_;
  std::vector<const std::int16_t*> rows_;
  std::uint32_t pushed_ = 0, made_ = 0;
};

// The calling thread's resampler, made on first use and kept until the thread ends.
Resampler& thread_resampler();

}  // namespace marlun::decode
