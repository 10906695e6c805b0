#pragma once
// Sample text of a font item drawn as coverage for the font card: the card
// renderer lays out lines with these measures and colours the coverage.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// Face 0 of sfnt bytes and a square grid of side × side coverage values
// (0..1, row by row from the top; pixel x, y at x + side × y).
class FontCanvas {
 public:
  // The grid starts at 0. Errors: those of FontFace::parse.
  static ThumbResult<FontCanvas> open(std::vector<std::uint8_t> sfnt, std::uint32_t side);
  FontCanvas(FontCanvas&&) noexcept;
  FontCanvas& operator=(FontCanvas&&) noexcept;
  ~FontCanvas();

  std::uint32_t side() const;
  std::span<float> coverage();
  std::span<const float> coverage() const;

  struct Impl;

 private:
  explicit FontCanvas(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend double text_advance_width(const FontCanvas&, std::string_view, double);
  friend std::pair<double, double> scaled_line_metrics(const FontCanvas&, double);
  friend void draw_text_coverage(FontCanvas&, std::string_view, double, double, double);
  friend std::uint32_t font_glyph_index(const FontCanvas&, char32_t);
};

// The glyph of a character by the face's character map; 0 when it has none.
std::uint32_t font_glyph_index(const FontCanvas& canvas, char32_t c);

// Sizes are pixels per em. The sum of the characters' advances, no kerning.
double text_advance_width(const FontCanvas& canvas, std::string_view text, double size);

// (ascent, descent), the descent positive below the baseline.
std::pair<double, double> scaled_line_metrics(const FontCanvas& canvas, double size);

// Adds the text's coverage with its pen at x on baseline y; overlaps add up
// to at most 1, pixels off the grid are dropped, and a glyph whose box is
// more than twice the grid's side is skipped but still advances the pen.
void draw_text_coverage(FontCanvas& canvas, std::string_view text, double size, double x, double y);

}  // namespace marlun::decode
