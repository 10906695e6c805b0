#pragma once
// One glyph's outline, already moved into FreeType's 26.6 units of its own
// bw × bh box, rasterised and added as area coverage into a float canvas:
// what the font previews and the watermark both draw text with.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlun::decode {

// The box's top left lands on (gx, gy) of the cw × ch canvas; what falls
// outside is dropped, and a cell holds at most 1. `bitmap` is scratch that
// the caller keeps from glyph to glyph.
inline void add_outline_coverage(FT_Library library, FT_Outline& outline, unsigned bw, unsigned bh, std::int64_t gx,
                                 std::int64_t gy, std::span<float> canvas, std::uint32_t cw, std::uint32_t ch,
                                 std::vector<std::uint8_t>& bitmap) {
  outline.flags &= ~FT_OUTLINE_EVEN_ODD_FILL;  // non-zero winding
  bitmap.assign(std::size_t{bw} * bh, 0);
  FT_Bitmap target{};
  target.rows = bh;
  target.width = bw;
  target.pitch = static_cast<int>(bw);
  target.buffer = bitmap.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(library, &outline, &target) != 0) return;

  for (unsigned j = 0; j < bh; ++j) {
    const std::int64_t row = gy + j;
    if (row < 0 || row >= std::int64_t{ch}) continue;
    for (unsigned i = 0; i < bw; ++i) {
      const std::int64_t col = gx + i;
      const std::uint8_t v = bitmap[std::size_t{j} * bw + i];
      if (v == 0 || col < 0 || col >= std::int64_t{cw}) continue;
      float& cell = canvas[std::size_t(row) * cw + std::size_t(col)];
      cell = std::min(1.0f, cell + float(v) / 255.0f);
    }
  }
}

}  // namespace marlun::decode
