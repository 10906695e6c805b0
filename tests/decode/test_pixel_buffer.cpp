#include "decode/io/pixel_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "decode/io/rgba_image.hpp"

namespace marlun::decode {
namespace {

// Large buffers come from another allocator than small ones; a blank image
// must still be all zeros when it reuses memory a decoder filled before.
TEST(PixelBuffer, BlankIsZeroEvenOverReusedMemory) {
  for (std::uint32_t side : {16u, 2048u}) {  // 1 KiB and 16 MiB
    {
      Rgba8Image used = Rgba8Image::unfilled(side, side);
      std::fill(used.pixels.begin(), used.pixels.end(), std::uint8_t{0xAB});
    }
    const Rgba8Image fresh = Rgba8Image::blank(side, side);
    ASSERT_EQ(fresh.pixels.size(), std::size_t(side) * side * 4);
    EXPECT_TRUE(std::all_of(fresh.pixels.begin(), fresh.pixels.end(), [](std::uint8_t b) { return b == 0; })) << side;
  }
}

TEST(PixelBuffer, LargeBuffersSitOnHugePageBoundariesAndCopyByValue) {
  const Rgba8Image a = Rgba8Image::blank(2048, 1024);  // 8 MiB
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.pixels.data()) % kHugePageBytes, 0u);
  Rgba8Image b = a;
  EXPECT_EQ(a, b);
  b.pixels[12345] = 1;
  EXPECT_NE(a, b);
  EXPECT_EQ(b.pixels, std::vector<std::uint8_t>(b.pixels.begin(), b.pixels.end()));
}

}  // namespace
}  // namespace marlun::decode
