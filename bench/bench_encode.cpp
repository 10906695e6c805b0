// bench-encode: the resampler and the JPEG encoder on photo-sized images.
//
//   Resize/<filter>     6000 × 4000 to fit 1024 (a large preview)
//   ResizeThumb         6000 × 4000 to fit 256 with the Hamming filter
//   EncodeOnePass       a 4000 × 3000 image at quality 85 on one thread
//   EncodeBands/<n>     the same in bands on n threads, spliced
// Run from the release build (scripts/build --release).
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/threads.hpp"
#include "decode/io/resample.hpp"
#include "decode/io/resize_fit.hpp"
#include "decode/jpeg/jpeg_encode.hpp"

using namespace marlun::decode;

namespace {

Rgba8Image photo(std::uint32_t w, std::uint32_t h) {
  Rgba8Image im = Rgba8Image::blank(w, h);
  std::uint32_t s = 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      std::uint8_t* p = &im.pixels[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x / 24), p[1] = std::uint8_t(y / 16), p[2] = std::uint8_t(96 + (s >> 28)), p[3] = 255;
    }
  return im;
}

const Rgba8Image& big() {
  static const Rgba8Image im = photo(6000, 4000);
  return im;
}

void Resize(benchmark::State& state) {
  const auto filter = static_cast<ResampleFilter>(state.range(0));
  const Rgba8Image& src = big();
  Rgba8Image dst = Rgba8Image::blank(1024, 683);
  for (auto _ : state) {
    auto r = thread_resampler().resample(src.pixels, src.width, src.height, dst.pixels, 1024, 683, filter);
    benchmark::DoNotOptimize(dst.pixels.data());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(src.width) * src.height);
}
BENCHMARK(Resize)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void ResizeThumb(benchmark::State& state) {
  for (auto _ : state) {
    // The copy it takes by value is not what is timed.
    state.PauseTiming();
    Rgba8Image copy = big();
    state.ResumeTiming();
    auto r = resize_rgba_to_fit(std::move(copy), 256);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(ResizeThumb)->Unit(benchmark::kMillisecond);

const Rgba8Image& medium() {
  static const Rgba8Image im = photo(4000, 3000);
  return im;
}

void EncodeOnePass(benchmark::State& state) {
  for (auto _ : state) {
    auto r = encode_jpeg_rgba(medium(), 85);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(EncodeOnePass)->Unit(benchmark::kMillisecond);

void EncodeBands(benchmark::State& state) {
  marlun::Threads threads;
  const DecodeEnv env{nullptr, static_cast<unsigned>(state.range(0)), nullptr, &threads};
  for (auto _ : state) {
    auto r = encode_jpeg_parallel(medium(), 85, env);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(EncodeBands)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
