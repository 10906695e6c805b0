/*
 * Decodes a JPEG in batches of up to 16 rows and resamples them as they come, so the decoded
 * picture is never held whole; the small result is turned upright last. Nothing is returned,
 * rather than an error, when the size asked for does not suit this route.
 */
#include "decode/jpeg/jpeg_shrink.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "decode/io/orientation.hpp"

namespace marlun::decode {

namespace {

bool transposes(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

ThumbError resize_error(const std::string& text) { return ThumbError::decode("resize: " + text); }

}  // namespace

std::optional<ThumbResult<Rgba8Image>> decode_jpeg_shrunk(std::span<const std::uint8_t> jpeg, std::uint16_t orientation,
                                                          const JpegShrink& how, const ShrinkFit& fit) {
  constexpr std::uint32_t kBandRows = 16;
  auto reader = JpegRowReader::open(jpeg, how.decode_target, how.fast);
  if (!reader) return thumb_fail(reader.error());
  const std::uint32_t sw = reader->width(), sh = reader->height();
  const bool turned = transposes(orientation);
  // The fit works on the upright size. With orientation 6, a decoded 4000x3000 is offered as
  // 3000x4000; an answer of 300x400 is swapped back to 400x300 for the unturned rows.
  auto [dw, dh] = fit(turned ? PixelSize{sh, sw} : PixelSize{sw, sh});
  if (turned) std::swap(dw, dh);
  if (dw == 0 || dh == 0 || dw > sw || dh > sh || std::uint64_t{dw} * dh * 4 > how.max_result_bytes)
    return std::nullopt;
  const bool resize = dw != sw || dh != sh;
  thread_local RowResampler resampler;
  if (resize)
    if (auto started = resampler.start(sw, sh, dw, dh, how.filter); !started)
      return thumb_fail(resize_error(started.error()));

  Rgba8Image out = Rgba8Image::unfilled(dw, dh);
  std::uint32_t made = 0;
  const auto put = [&](const std::uint8_t* row) {
    if (made >= dh) return false;
    std::copy_n(row, out.stride(), out.pixels.data() + std::size_t{made} * out.stride());
    ++made;
    return true;
  };
  thread_local std::vector<std::uint8_t> band;
  band.resize(std::size_t{kBandRows} * sw * 4);
  std::uint8_t* rows[kBandRows];
  // Taken after the resize, which may move the band's storage.
  for (std::uint32_t i = 0; i < kBandRows; ++i) rows[i] = band.data() + std::size_t{i} * sw * 4;
  const ThumbError lost = ThumbError::decode("resize: rows out of order");
  for (std::uint32_t done = 0; done < sh;) {
    auto got = reader->read(rows, kBandRows);
    if (!got) return thumb_fail(got.error());
    if (*got == 0) break;
    done += *got;
    for (std::uint32_t i = 0; i < *got; ++i) {
      if (!resize) {
        if (!put(rows[i])) return thumb_fail(lost);
        continue;
      }
      if (!resampler.push(rows[i])) return thumb_fail(lost);
      // One pushed row can complete no output row or several, so finished rows are drained before
      // the next push.
      while (const std::uint8_t* row = resampler.take())
        if (!put(row)) return thumb_fail(lost);
    }
  }
  // Asked before the row count is checked, so that a truncated file is reported as such and not as
  // rows out of order.
  if (how.cut_short == JpegCutShort::Fail)
    if (auto cut = reader->cut_short()) return thumb_fail(std::move(*cut));
  if (made != dh) return thumb_fail(lost);
  // Only the small picture is turned.
  return apply_exif_orientation(std::move(out), orientation);
}

}  // namespace marlun::decode
