#pragma once
// The decoded raster every decoder returns and every renderer takes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/io/pixel_buffer.hpp"

namespace marlun::decode {

class LargeDecodeSlot;

// The large-decode slot of the decode that made a picture, kept while the
// picture lives: the gate counts a decode's memory until its picture is
// freed, not only while the decoder runs. Copies of a picture share it; the
// last one to go gives the slot back.
class DecodeHold {
 public:
  DecodeHold() = default;
  // Empty when the slot holds nothing (a small decode).
  explicit DecodeHold(LargeDecodeSlot slot);

  bool holds_slot() const;
  std::uint64_t bytes() const;
  // What the slot counts from now on (LargeDecodeSlot::recount); shared by
  // every copy.
  void recount(std::uint64_t bytes) const;
  void reset() { slot_.reset(); }

  // Pictures compare by their pixels.
  friend bool operator==(const DecodeHold&, const DecodeHold&) { return true; }

 private:
  std::shared_ptr<LargeDecodeSlot> slot_;
};

// Row-major, no gap between rows, 4 bytes a pixel (R, G, B, A);
// pixels.size() is always width × height × 4.
struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;
  DecodeHold hold{};

  // Every byte 0: for renderers that leave parts of the image untouched.
  static Rgba8Image blank(std::uint32_t w, std::uint32_t h) {
    return Rgba8Image{w, h, PixelBuffer(std::size_t(w) * h * 4, std::uint8_t{0})};
  }
  // Bytes unset: only for decoders that write every pixel.
  static Rgba8Image unfilled(std::uint32_t w, std::uint32_t h) {
    return Rgba8Image{w, h, PixelBuffer(std::size_t(w) * h * 4)};
  }
  std::size_t stride() const { return std::size_t(width) * 4; }
  bool operator==(const Rgba8Image&) const = default;
};

}  // namespace marlun::decode
