/*
 * Measures text and rasterises it into a square coverage grid with FreeType. Opening parses the
 * same bytes twice, once for the character map and once for outlines and metrics, and keeps both
 * results in Impl. Measuring and drawing share that map, the scale factor and the glyph advances,
 * so a line laid out with the measured widths fits what is drawn. Drawing adds to the grid and
 * never resets it, so successive calls accumulate until the caller changes the values through
 * coverage().
 */
#include "decode/fonts/font_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include "core/text/utf8.hpp"
#include "decode/fonts/font_info.hpp"
#include "decode/fonts/glyph_coverage.hpp"

namespace marlun::decode {

struct FontCanvas::Impl {
  // The bytes stay where they are for the face's life: FontFace and FreeType read them in place.
  std::vector<std::uint8_t> bytes;
  std::optional<FontFace> names;  // the character map rule shared with the font facts
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::uint32_t side = 0;
  std::vector<float> coverage;
  std::vector<std::uint8_t> bitmap;  // one glyph's coverage, reused

  // A destructor's body runs before its members are destroyed, so the face is gone before the
  // bytes it reads.
  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // Font units to pixels at a size: the same factor for x and y.
  double factor(double size) const {
    // For a normal face the height cancels out and leaves size / units_per_EM. At size 32 with
    // 1900, -500 and 2000 units per em, pixel_height is 38.4 and the factor 0.016.
    const double h = double(face->ascender) - double(face->descender);
    const double pixel_height = h > 0 ? size * h / face->units_per_EM : size;
    return pixel_height / h;
  }

  double advance(std::uint32_t glyph) const {
    FT_Fixed units = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) != 0) return 0;
    return double(units);
  }

  void draw_glyph(std::uint32_t glyph, double k, float pen, double y);
};

namespace {

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8::decode_at(text, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Beyond the float range is infinite (a pen there skips every glyph box), not undefined.
float saturated_float(double v) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return std::fabs(v) > std::numeric_limits<float>::max() ? (v > 0 ? inf : -inf) : static_cast<float>(v);
}

}  // namespace

void FontCanvas::Impl::draw_glyph(std::uint32_t glyph, double k, float pen, double y) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  FT_GlyphSlot slot = face->glyph;
  FT_Outline& outline = slot->outline;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_contours <= 0 || outline.n_points <= 0) return;
  FT_BBox box{};
  if (FT_Outline_Get_BBox(&outline, &box) != 0) return;

  // Truncation gives a negative position a negative fraction: a pen at -2.25 splits into -2 and
  // -0.25. A glyph starting 1.5 pixels further right then has left = floor(1.25) - 2 = -1.
  const double tx = std::trunc(double(pen)), fx = double(pen) - tx;
  const double ty = std::trunc(y), fy = y - ty;
  const double left = std::floor(box.xMin * k + fx) + tx, right = std::ceil(box.xMax * k + fx) + tx;
  const double top = std::floor(fy - box.yMax * k) + ty, bottom = std::ceil(fy - box.yMin * k) + ty;
  const double w = right - left, h = bottom - top;
  const double limit = 2.0 * side;
  // The limit bounds the bitmap's size: a side of 512 allows boxes up to 1024. The finite test is
  // needed because an infinite pen makes the box NaN, which would slip through the plain
  // comparisons.
  if (!std::isfinite(w) || !std::isfinite(h) || w > limit || h > limit || w <= 0 || h <= 0) return;
  // Wholly off the grid: nothing to rasterise, and a far pen never reaches the integer casts below.
  if (!(right > 0 && bottom > 0 && left < double(side) && top < double(side))) return;
  const auto bw = static_cast<unsigned>(w), bh = static_cast<unsigned>(h);

  // Font units to the bitmap, in FreeType's 26.6 with y up from the bitmap's bottom edge.
  const double ox = fx - (left - tx), oy = fy - (top - ty);
  for (FT_Short i = 0; i < outline.n_points; ++i) {
    const double px = double(outline.points[i].x) * k + ox;
    const double py = double(bh) - (oy - double(outline.points[i].y) * k);
    // This overwrites the points in the face's glyph slot; the next call loads its glyph afresh.
    outline.points[i].x = static_cast<FT_Pos>(std::lround(px * 64));
    outline.points[i].y = static_cast<FT_Pos>(std::lround(py * 64));
  }
  add_outline_coverage(library, outline, bw, bh, static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
                       coverage, side, side, bitmap);
}

FontCanvas::FontCanvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, as unique_ptr needs for
// deleting it. A moved-from canvas holds no Impl and must not be used until it is assigned again.
FontCanvas::FontCanvas(FontCanvas&&) noexcept = default;
FontCanvas& FontCanvas::operator=(FontCanvas&&) noexcept = default;
FontCanvas::~FontCanvas() = default;

ThumbResult<FontCanvas> FontCanvas::open(std::vector<std::uint8_t> sfnt, std::uint32_t side) {
  auto impl = std::make_unique<Impl>();
  // The bytes must reach their final home before parsing, since both parsers keep pointing into
  // them. Impl lives on the heap, so moving the canvas later does not disturb them.
  impl->bytes = std::move(sfnt);
  auto names = FontFace::parse(impl->bytes);
  if (!names) return thumb_fail(names.error());
  impl->names.emplace(std::move(*names));
  if (FT_Init_FreeType(&impl->library) != 0) return thumb_fail(ThumbError::decode("font: FreeType cannot start"));
  if (FT_New_Memory_Face(impl->library, impl->bytes.data(), static_cast<FT_Long>(impl->bytes.size()), 0, &impl->face) !=
      0) {
    // Keeps the destructor from releasing a face that was never opened.
    impl->face = nullptr;
    return thumb_fail(ThumbError::corrupt("font: malformed font"));
  }
  // The factor divides by this value.
  if (impl->face->units_per_EM == 0)
    return thumb_fail(ThumbError::corrupt("font: the head table is missing or malformed"));
  impl->side = side;
  // Widened first, because side × side could overflow 32 bits.
  impl->coverage.assign(std::size_t{side} * side, 0.0f);
  return FontCanvas(std::move(impl));
}

std::uint32_t FontCanvas::side() const { return impl_->side; }
std::span<float> FontCanvas::coverage() { return impl_->coverage; }
std::span<const float> FontCanvas::coverage() const { return impl_->coverage; }

std::uint32_t font_glyph_index(const FontCanvas& canvas, char32_t c) { return canvas.impl_->names->glyph_of(c); }

double text_advance_width(const FontCanvas& canvas, std::string_view text, double size) {
  const auto& impl = *canvas.impl_;
  const double k = impl.factor(size);
  double width = 0;
  // At a factor of 0.016, advances of 1000 and 500 units add up to 24 pixels. A glyph whose
  // advance cannot be read adds nothing.
  for (char32_t c : characters(text)) width += k * impl.advance(impl.names->glyph_of(c));
  return width;
}

std::pair<double, double> scaled_line_metrics(const FontCanvas& canvas, double size) {
  const auto& impl = *canvas.impl_;
  const double k = impl.factor(size);
  // Descenders are normally negative in the font, hence the sign change: 1900 and -500 at 0.016
  // give 30.4 and 8.
  return {k * impl.face->ascender, -k * impl.face->descender};
}

void draw_text_coverage(FontCanvas& canvas, std::string_view text, double size, double x, double y) {
  auto& impl = *canvas.impl_;
  const double k = impl.factor(size);
  // The pen is a float, while text_advance_width sums doubles, so the two may differ slightly on
  // long text.
  float pen = saturated_float(x);
  for (char32_t c : characters(text)) {
    const std::uint32_t glyph = impl.names->glyph_of(c);
    impl.draw_glyph(glyph, k, pen, y);
    pen += saturated_float(k * impl.advance(glyph));
  }
}

}  // namespace marlun::decode
