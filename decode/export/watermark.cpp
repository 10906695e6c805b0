/*
 * Converts watermark records to and from JSON and draws them onto a picture. apply_watermark
 * drives the drawing: the picture's shorter side fixes the size, one overlay is made from an image
 * file or from text, watermark_places lists its corners, and blend_overlay mixes it in at each of
 * them. Text and image meet in the same form, a straight-alpha RGBA overlay, so placement and
 * blending need not know which one they got. Range handling is spread over these steps: the size
 * and margin functions clamp their input, while the opacity is clamped at blending.
 */
#include "decode/export/watermark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "decode/fonts/glyph_coverage.hpp"
#include "decode/io/image_codec.hpp"
#include "decode/io/resample.hpp"

namespace marlun::decode {

// ---- Record ----

namespace {

// A number written as null stood for a value beyond the float range or NaN;
// NaN sends the drawing to its default for that number.
json::Decoded<float> read_stored_f32(const json::Value& v, const json::Source& src) {
  if (v.is_null()) return std::numeric_limits<float>::quiet_NaN();
  return json::read_f32(v, src);
}

// The three float fields name their own reader, so null becomes NaN for them, while null in
// another field is left to the reader of that field's type. Keys must match those that
// serialize_watermark writes, or stored settings stop loading.
constexpr auto stored_watermark_record() {
  using W = Watermark;
  return json::record<W>(
      "struct Watermark", json::field<&W::text>("text"), json::field<&W::image>("image"), json::field<&W::pos>("pos"),
      json::field<&W::opacity, read_stored_f32>("opacity", json::Missing::Fail),
      json::field<&W::scale, read_stored_f32>("scale", json::Missing::Fail),
      json::field<&W::margin, read_stored_f32>("margin", json::Missing::Fail), json::field<&W::color>("color"));
}

}  // namespace

json::Decoded<Watermark> deserialize_watermark(const json::Value& v, const json::Source& src) {
  static constexpr auto rec = stored_watermark_record();
  return json::decode_record(v, src, rec);
}

std::string serialize_watermark(const Watermark& w) {
  json::Writer out;
  out.begin_object();
  out.field("text", w.text);
  out.field("image", w.image);
  // The enum value is the index into the name table, so the enumerators and the names must keep
  // the same order.
  out.field("pos", records::kWatermarkPosNames[static_cast<std::size_t>(w.pos)]);
  // Widened, not shortest-float: the stored value is the float's exact value.
  out.field("opacity", double(w.opacity));
  // The default 0.05f, for example, is written from the double 0.05000000074505806, which narrows
  // back to the same float.
  out.field("scale", double(w.scale));
  out.field("margin", double(w.margin));
  out.key("color");
  out.begin_array();
  // A std::uint8_t is a character type in C++; the cast makes each colour part go out as a number.
  for (std::uint8_t c : w.color) out.value(unsigned(c));
  out.end_array();
  out.end_object();
  return out.take();
}

// ---- Sizes ----

namespace {

float shorter_side(std::uint32_t width, std::uint32_t height) { return static_cast<float>(std::min(width, height)); }

}  // namespace

// On 6000 × 4000 a scale of 0.05 gives 200 pixels, and a scale of 5 is clamped to 2 and gives
// 8000. On 50 × 40 a scale of 0.05 gives 2, which the last step raises to 4.
float watermark_size_px(std::uint32_t width, std::uint32_t height, float scale) {
  const float s = shorter_side(width, height);
  // The finite test has to come first because std::clamp hands NaN back unchanged. It also sends
  // infinity to the default instead of to the maximum.
  const float size =
      std::isfinite(scale) ? std::clamp(scale, kWatermarkMinScale, kWatermarkMaxScale) * s : kWatermarkDefaultScale * s;
  return std::max(size, kWatermarkMinSize);
}

// A margin of 0.03 on a shorter side of 4000 gives 120 pixels. Negative margins become 0, so the
// result is never negative and the tile gap in watermark_places cannot be either.
std::int64_t watermark_margin_px(std::uint32_t width, std::uint32_t height, float margin) {
  const float s = shorter_side(width, height);
  const float m =
      std::isfinite(margin) ? std::clamp(margin, 0.0f, kWatermarkMaxMargin) * s : kWatermarkDefaultMargin * s;
  return static_cast<std::int64_t>(std::round(m));
}

// A finite value outside 0..1 passes through here; blend_overlay clamps it.
float watermark_opacity(float opacity) { return std::isfinite(opacity) ? opacity : kWatermarkDefaultOpacity; }

// ---- Text ----

namespace {

// Owns both FreeType handles, where null means not opened. Copying is deleted because two owners
// would release the same handles twice.
struct FreeTypeFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FreeTypeFace() = default;
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  ~FreeTypeFace() {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the other
    // order would release the face twice.
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// FT_Error_String returns null when FreeType is built without its message table, so the number
// stands in.
std::string freetype_text(FT_Error e) {
  const char* s = FT_Error_String(e);
  return s != nullptr ? std::string(s) : fmt::format("FreeType error {}", e);
}

// FreeType reads a memory face in place, so the bytes must outlive f. Whatever was opened before a
// failure stays in f and is released by its destructor.
ThumbResult<void> open_face(FreeTypeFace& f, std::span<const std::uint8_t> bytes) {
  if (FT_Error e = FT_Init_FreeType(&f.library); e != 0) {
    f.library = nullptr;
    return thumb_fail(ThumbError::decode("font: " + freetype_text(e)));
  }
  if (FT_Error e = FT_New_Memory_Face(f.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &f.face);
      e != 0) {
    // Null keeps the destructor from releasing a face that was never opened.
    f.face = nullptr;
    return thumb_fail(ThumbError::decode("font: " + freetype_text(e)));
  }
  // render_watermark_text divides by ascender minus descender, so a zero or negative height has to
  // stop here.
  if (f.face->units_per_EM == 0 || f.face->ascender - f.face->descender <= 0)
    return thumb_fail(ThumbError::decode("font: no usable vertical metrics"));
  return {};
}

// Lines of characters: "\r\n" and "\n" end a line; a final terminator adds no empty line.
std::vector<std::vector<char32_t>> text_lines(std::string_view text) {
  // Works in two passes: the text is first decoded into this single line, then split below. The
  // character limit therefore counts line breaks too.
  std::vector<std::vector<char32_t>> lines(1);
  std::size_t count = 0;
  // There is no step for i in the loop head because decode_at moves it past the bytes it has read.
  for (std::size_t i = 0; i < text.size() && count < kWatermarkMaxChars; ++count) {
    const auto c = utf8::decode_at(text, i);
    // A negative result marks bytes that do not decode; they become the replacement character and
    // count towards the limit.
    lines.back().push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  std::vector<std::vector<char32_t>> out;
  std::vector<char32_t> current;
  for (char32_t c : lines.front()) {
    if (c == U'\n') {
      // A '\r' is dropped only directly before '\n'; elsewhere it stays a character. "a\r\n\nb\n"
      // gives "a", an empty line and "b".
      if (!current.empty() && current.back() == U'\r') current.pop_back();
      out.push_back(std::move(current));
      // A moved-from vector has an unspecified content, so it is cleared before the next line is
      // collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The second condition gives empty input one empty line, so the result always has at least one.
  if (!current.empty() || out.empty()) out.push_back(std::move(current));
  return out;
}

// The advance is in unscaled font units; the caller multiplies by its pixel factor. A failed
// lookup counts as 0, which leaves the pen where it is.
float glyph_advance(FT_Face face, FT_UInt glyph) {
  FT_Fixed units = 0;
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) != 0) return 0;
  return static_cast<float>(units);
}

// Also in font units, to be added between the two glyphs before the right one is placed.
float pair_kerning(FT_Face face, FT_UInt left, FT_UInt right) {
  if (!FT_HAS_KERNING(face)) return 0;
  FT_Vector k{};
  if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
  return static_cast<float>(k.x);
}

// Adds one glyph's area coverage with its origin at (x, y), y pointing down.
void draw_glyph(FT_Library library, FT_Face face, FT_UInt glyph, float f, float x, float y, std::vector<float>& canvas,
                std::uint32_t cw, std::uint32_t ch, std::vector<std::uint8_t>& bitmap) {
  // Without scaling the outline arrives in font units. Its points are overwritten further down, so
  // the glyph must be loaded anew for each draw, even when the same one repeats.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  FT_GlyphSlot slot = face->glyph;
  FT_Outline& outline = slot->outline;
  // A space has no contours and ends here; its advance was already counted in the layout.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_contours <= 0 || outline.n_points <= 0) return;
  FT_BBox box{};
  if (FT_Outline_Get_BBox(&outline, &box) != 0) return;

  // The origin is split into whole pixels and a fraction, and the box is rounded outwards around
  // the fraction. With x = 12.75 and a glyph reaching from 1.5 to 9.1 pixels, left is 2 and right
  // is 10: a bitmap 8 wide that lands at canvas column 14.
  const float ix = std::floor(x), fx = x - ix;
  const float iy = std::floor(y), fy = y - iy;
  const float left = std::floor(float(box.xMin) * f + fx), right = std::ceil(float(box.xMax) * f + fx);
  // Font y points up and canvas y down, so yMax gives the top. With y = 30.5 and a glyph from -4
  // to 20 pixels, top is -20 and bottom is 5: 25 rows starting at canvas row 10.
  const float top = std::floor(fy - float(box.yMax) * f), bottom = std::ceil(fy - float(box.yMin) * f);
  // Written as negated comparisons so that NaN is turned away too, before the casts to unsigned.
  if (!(right > left) || !(bottom > top)) return;
  const auto bw = static_cast<unsigned>(right - left), bh = static_cast<unsigned>(bottom - top);

  // Font units into the glyph's own bitmap, FreeType's 26.6 with y up from its bottom edge.
  for (FT_Short i = 0; i < outline.n_points; ++i) {
    const double px = double(outline.points[i].x) * f + fx - left;
    const double py = double(bottom) - (double(fy) - double(outline.points[i].y) * f);
    // 26.6 means 64 steps to a pixel. In the example above the glyph's highest point has py = 5 -
    // (0.5 - 20) = 24.5 and is stored as 1568.
    outline.points[i].x = static_cast<FT_Pos>(std::lround(px * 64));
    outline.points[i].y = static_cast<FT_Pos>(std::lround(py * 64));
  }
  add_outline_coverage(library, outline, bw, bh, static_cast<std::int64_t>(left + ix),
                       static_cast<std::int64_t>(top + iy), canvas, cw, ch, bitmap);
}

}  // namespace

// Lays the glyphs out first, because the overlay's size depends on the widest line, and rasterises
// them only after the pixel limit has been checked.
ThumbResult<Rgba8Image> render_watermark_text(std::string_view text, float size, std::array<std::uint8_t, 3> color) {
  FreeTypeFace ft;
  if (auto ok = open_face(ft, watermark_font_bytes()); !ok) return thumb_fail(ok.error());
  FT_Face face = ft.face;

  // Composed characters matter here because glyphs are looked up one code point at a time, without
  // shaping.
  const auto lines = text_lines(nfc_text(text));
  const float px = std::min(size, kWatermarkMaxFontPx);
  const float ascender = static_cast<float>(face->ascender);
  const float descender = static_cast<float>(face->descender);
  const float line_gap = static_cast<float>(face->height) - (ascender - descender);
  // The size spans ascender to descender, not the em. With 1900, -500, a line height of 2900 and
  // px = 48, f is 0.02, advance is 58 and pad is 5. Two lines then have baselines 43 and 101 in an
  // overlay 126 high.
  const float f = px / (ascender - descender);
  const float advance = px + line_gap * f;
  const float pad = std::ceil(0.1f * px);

  // Layout: each glyph's origin, and each line's end.
  struct Placed {
    FT_UInt glyph;
    float x, y;
  };
  std::vector<Placed> placed;
  float widest = pad;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float baseline = pad + ascender * f + float(i) * advance;
    float x = pad;
    // Starts empty on each line so kerning does not reach across a line break. It is optional
    // because glyph 0, the one for missing characters, is a real left neighbour.
    std::optional<FT_UInt> previous;
    for (char32_t c : lines[i]) {
      const FT_UInt glyph = FT_Get_Char_Index(face, c);
      if (previous) x += pair_kerning(face, *previous, glyph) * f;
      placed.push_back({glyph, x, baseline});
      x += glyph_advance(face, glyph) * f;
      previous = glyph;
    }
    widest = std::max(widest, x);
  }
  const float wf = std::ceil(widest + pad);
  const float hf = std::ceil(advance * float(lines.size()) + 2 * pad);
  // Casting a float beyond the integer's range is undefined, so large values saturate; the limit
  // below then rejects them. The lower bound keeps both sides at least 1.
  const auto to_u32 = [](float v) {
    return v >= 4294967295.0f ? std::uint32_t{0xFFFFFFFF} : static_cast<std::uint32_t>(std::max(v, 1.0f));
  };
  const std::uint32_t ow = to_u32(wf), oh = to_u32(hf);
  // The product is taken in 64 bits, since 32 bits could wrap to a small number and pass. The test
  // comes before the canvas is allocated.
  if (std::uint64_t{ow} * oh > kWatermarkMaxTextPixels)
    return thumb_fail(ThumbError::decode("watermark text too large"));

  std::vector<float> canvas(std::size_t{ow} * oh, 0.0f);
  std::vector<std::uint8_t> bitmap;
  for (const Placed& p : placed) draw_glyph(ft.library, face, p.glyph, f, p.x, p.y, canvas, ow, oh, bitmap);

  // Starting unfilled is fine because the canvas has one value per pixel and the loop writes four
  // bytes for each.
  Rgba8Image overlay = Rgba8Image::unfilled(ow, oh);
  std::uint8_t* out = overlay.pixels.data();
  for (float c : canvas) {
    out[0] = color[0];
    out[1] = color[1];
    out[2] = color[2];
    // Adding 0.5 rounds to nearest: a coverage of 0.5 becomes 128. The clamp keeps the cast within
    // a byte.
    out[3] = static_cast<std::uint8_t>(std::clamp(c * 255.0f + 0.5f, 0.0f, 255.0f));
    out += 4;
  }
  return overlay;
}

// ---- Image ----

ThumbResult<Rgba8Image> load_watermark_image(const std::string& path, float size) {
  // The limit is applied while the value is still a float, so a large size never reaches the cast.
  const auto side = static_cast<std::uint32_t>(std::min(std::round(size), float(kWatermarkImageMaxSide)));

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  FileReadAt file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  CodecLimits limits;
  limits.max_width = kWatermarkImageMaxSide;
  limits.max_height = kWatermarkImageMaxSide;
  limits.max_alloc = kWatermarkImageMaxAlloc;
  // blend_overlay weights each pixel by the overlay's alpha, so transparency has to survive
  // decoding.
  limits.keep_alpha = true;
  auto picture = decode_codec_image(file, static_cast<std::uint64_t>(st.st_size), media_kind_of_path(path), limits);
  if (!picture) {
    const ThumbError& e = picture.error();
    // Errors reading the file keep their kind; other decoding errors are rewrapped as decode
    // errors with a prefix that tells them from errors of the picture itself.
    if (e.is(ThumbError::Kind::Io)) return thumb_fail(e);
    const std::string text = e.text().empty() ? e.display() : e.text();
    return thumb_fail(ThumbError::decode("watermark image: " + text));
  }
  const Rgba8Image& source = picture->image;

  const double w = source.width, h = source.height, l = side;
  const auto scaled = [](double v) { return static_cast<std::uint32_t>(std::max(1.0, std::round(v))); };
  // A 3000 × 2000 image at side 200 becomes 200 × 133. A 10000 × 10 strip would round to a height
  // of 0, which scaled raises to 1. Smaller images are enlarged by the same rule.
  const std::uint32_t tw = source.width < source.height ? scaled(l * w / h) : side;
  const std::uint32_t th = source.width < source.height ? side : scaled(l * h / w);

  Rgba8Image overlay = Rgba8Image::unfilled(tw, th);
  // Premultiplied filtering weights colours by alpha, which keeps the hidden colour of transparent
  // pixels from bleeding into the edges.
  auto ok = thread_resampler().resample(source.pixels, source.width, source.height, overlay.pixels, tw, th,
                                        ResampleFilter::Lanczos3, AlphaMode::Premultiplied);
  if (!ok) return thumb_fail(ThumbError::decode("resize: " + ok.error()));
  return overlay;
}

// ---- Placement and blending ----

std::vector<OverlayPlace> watermark_places(std::uint32_t width, std::uint32_t height, std::uint32_t ow,
                                           std::uint32_t oh, WatermarkPos pos, std::int64_t m) {
  // Signed 64-bit values let an overlay larger than the picture start at a negative corner: 1200
  // wide on 1000 is centred at -100. With a picture of 1000 × 810, an overlay of 200 × 100 and m =
  // 30, right is 770 and bottom is 680. Centred axes ignore the margin.
  const std::int64_t W = width, H = height, w = ow, h = oh;
  const std::int64_t left = m, middle_x = (W - w) / 2, right = W - w - m;
  const std::int64_t top = m, middle_y = (H - h) / 2, bottom = H - h - m;
  switch (pos) {
    case WatermarkPos::topLeft:
      return {{left, top}};
    case WatermarkPos::top:
      return {{middle_x, top}};
    case WatermarkPos::topRight:
      return {{right, top}};
    case WatermarkPos::left:
      return {{left, middle_y}};
    case WatermarkPos::center:
      return {{middle_x, middle_y}};
    case WatermarkPos::right:
      return {{right, middle_y}};
    case WatermarkPos::bottomLeft:
      return {{left, bottom}};
    case WatermarkPos::bottom:
      return {{middle_x, bottom}};
    case WatermarkPos::bottomRight:
      return {{right, bottom}};
    case WatermarkPos::tile:
      break;
  }
  // With the same numbers the gap is the larger of 32 and 30, so the steps are 232 and 132. Both
  // steps must be positive or the loops would not end; the overlays made here are at least 1 × 1.
  const auto gap = std::max(static_cast<std::int64_t>(std::trunc(0.04f * shorter_side(width, height))), m);
  const std::int64_t sx = w + gap, sy = h + gap;
  std::vector<OverlayPlace> out;
  std::int64_t row = 0;
  // Rows are laid like bricks, starting half an overlay above the picture. Row 0 is at y = -50
  // with x = 0, 232 and so on; row 1 is at y = 82 and starts at x = -116.
  for (std::int64_t y = -(h / 2); y < H; y += sy, ++row) {
    for (std::int64_t x = row % 2 == 0 ? 0 : -(sx / 2); x < W; x += sx) out.push_back({x, y});
  }
  return out;
}

void blend_overlay(Rgba8Image& picture, const Rgba8Image& overlay, std::int64_t x, std::int64_t y, float opacity) {
  // NaN would pass through std::clamp and make the integer cast undefined, so it counts as fully
  // transparent.
  const float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  // Scaled to 0..256, not 255, so that full opacity leaves the overlay's alpha unchanged after the
  // shift by 8. An opacity below 1/256 draws nothing.
  const auto k0 = static_cast<unsigned>(o * 256.0f);
  if (k0 == 0) return;
  // Clips to the picture; an overlay wholly outside leaves an empty range. With x = -50 drawing
  // starts at picture column 0 and overlay column 50.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + overlay.width, picture.width);
  const std::int64_t y1 = std::min<std::int64_t>(y + overlay.height, picture.height);
  for (std::int64_t py = y0; py < y1; ++py) {
    std::uint8_t* dst = picture.pixels.data() + std::size_t(py) * picture.stride() + std::size_t(x0) * 4;
    const std::uint8_t* src = overlay.pixels.data() + std::size_t(py - y) * overlay.stride() + std::size_t(x0 - x) * 4;
    for (std::int64_t px = x0; px < x1; ++px, dst += 4, src += 4) {
      // An alpha of 255 at half opacity gives k = 255 × 128 >> 8 = 127. Since k never exceeds 255,
      // the subtraction below cannot wrap.
      const unsigned k = (unsigned(src[3]) * k0) >> 8;
      if (k == 0) continue;
      // Adding 127 rounds the division to nearest. With k = 127, a 100 under a 255 becomes (12800
      // + 32385 + 127) / 255 = 177.
      for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t((dst[c] * (255u - k) + src[c] * k + 127u) / 255u);
    }
  }
}

ThumbResult<void> apply_watermark(Rgba8Image& picture, const Watermark& w) {
  const float size = watermark_size_px(picture.width, picture.height, w.scale);
  ThumbResult<Rgba8Image> overlay;
  // An image takes precedence: when both are set, the text is ignored, even if the image fails to
  // load.
  if (w.image) {
    overlay = load_watermark_image(*w.image, size);
  } else {
    const std::string_view text = w.text ? trim_unicode_white_space(*w.text) : std::string_view();
    // Missing text or text of white space alone is a success that leaves the picture as it is.
    if (text.empty()) return {};
    overlay = render_watermark_text(text, size, w.color);
  }
  if (!overlay) return thumb_fail(overlay.error());
  const std::int64_t m = watermark_margin_px(picture.width, picture.height, w.margin);
  const float opacity = watermark_opacity(w.opacity);
  for (const OverlayPlace& p :
       watermark_places(picture.width, picture.height, overlay->width, overlay->height, w.pos, m))
    blend_overlay(picture, *overlay, p.x, p.y, opacity);
  return {};
}

}  // namespace marlun::decode
