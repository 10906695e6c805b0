#include "decode/thumbs/media_cards.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "decode/fonts/font_canvas.hpp"
#include "decode/fonts/font_info.hpp"
#include "decode/media/audio_source.hpp"

namespace marlun::decode {

namespace {

// Bounds the memory of a card whatever the caller asks: a font card takes at most 4096 × 4096 × 4
// bytes, 64 MiB, and a waveform half of that.
constexpr std::uint32_t kCardMaxSide = 4096;

// ---- Waveform ----

constexpr std::uint32_t kMaxAudioChannels = 64;
// Above W × this many frames the card samples the sound instead of reading it all.
constexpr std::uint64_t kStreamFramesPerColumn = 32768;
// Columns are probed only when each stands for more than 32768 frames, so a probe covers less than
// an eighth of its column and probes do not overlap.
constexpr std::uint64_t kProbeFrames = 4096;
constexpr std::uint64_t kStreamBlockFrames = 16384;
// At most 32768 frames per column are streamed, which makes 128 groups per column, so the list of
// groups stays small as long as total_frames is right.
constexpr std::uint64_t kGroupFrames = 256;

// NaN samples are skipped, infinities and overloads count as full scale.
float peak_of(std::span<const float> samples) {
  // Starting at zero and comparing with > is what drops NaN: the comparison is false for it, so it
  // never becomes the peak.
  float peak = 0.0f;
  for (float s : samples)
    if (const float a = std::fabs(s); a > peak) peak = a;
  return std::min(peak, 1.0f);
}

// The samples of the last read only: the view ends at the frames reported, so anything else in the
// reused buffer is not counted, and it never passes the buffer's end.
std::span<const float> read_part(const std::vector<float>& buffer, std::uint64_t frames, std::uint32_t channels) {
  return std::span(buffer).first(std::min<std::size_t>(buffer.size(), frames * channels));
}

// One probe read per column at its share of the sound.
ThumbResult<std::vector<float>> sampled_columns(AudioSource& source, std::uint32_t width) {
  const std::uint64_t total = source.total_frames();
  const std::uint32_t channels = source.channel_count();
  std::vector<float> columns(width, 0.0f);
  std::vector<float> buffer;
  for (std::uint32_t x = 0; x < width; ++x) {
    // The product is taken in 128 bits because x × total can pass 64 bits for a huge frame count.
    // With 100,000,000 frames and 1000 columns, column 250 starts at frame 25,000,000. As x <
    // width, the position stays below total.
    source.seek_frame(static_cast<std::uint64_t>(static_cast<unsigned __int128>(x) * total / width));
    auto frames = source.read_frames(buffer, kProbeFrames);
    if (!frames) return thumb_fail(frames.error());
    // A probe that yields no frames leaves a silent column; it is not an error here.
    columns[x] = peak_of(read_part(buffer, *frames, channels));
  }
  return columns;
}

// Reads the whole sound into peaks of 256-frame groups, then gives each
// column the loudest of its groups.
ThumbResult<std::vector<float>> streamed_columns(AudioSource& source, std::uint32_t width) {
  const std::uint32_t channels = source.channel_count();
  std::vector<float> groups;
  std::vector<float> buffer;
  float group_peak = 0.0f;
  std::uint64_t in_group = 0;
  for (;;) {
    auto frames = source.read_frames(buffer, kStreamBlockFrames);
    if (!frames) return thumb_fail(frames.error());
    if (*frames == 0) break;
    const auto samples = read_part(buffer, *frames, channels);
    // Steps over whole interleaved frames; an incomplete one at the end is dropped. The channel
    // count must not be 0, or the loop would never advance; waveform_card checks that first. The
    // group state lives outside the loops, so a group may span two reads.
    for (std::size_t at = 0; at + channels <= samples.size(); at += channels) {
      group_peak = std::max(group_peak, peak_of(samples.subspan(at, channels)));
      if (++in_group == kGroupFrames) {
        groups.push_back(group_peak);
        group_peak = 0.0f;
        in_group = 0;
      }
    }
  }
  // The last, shorter group counts too: 600 frames give groups of 256, 256 and 88.
  if (in_group > 0) groups.push_back(group_peak);
  if (groups.empty()) return thumb_fail(ThumbError::corrupt("audio: no samples"));

  const std::uint64_t g = groups.size();
  std::vector<float> columns(width, 0.0f);
  for (std::uint64_t x = 0; x < width; ++x) {
    // Every column gets at least one group. With 10 groups and 4 columns, column 1 takes groups 2
    // to 4. With 3 groups and 8 columns, columns 0 to 2 all repeat group 0, since the end is
    // raised to from + 1.
    const std::uint64_t from = x * g / width;
    const std::uint64_t to = std::min(std::max(from + 1, (x + 1) * g / width), g);
    float peak = 0.0f;
    for (std::uint64_t i = from; i < to; ++i) peak = std::max(peak, groups[i]);
    columns[x] = std::min(peak, 1.0f);
  }
  return columns;
}

// Symmetric bars around the middle row, anti-aliased at their ends, the
// loudest column almost filling the height.
Rgba8Image draw_waveform(const std::vector<float>& columns, std::uint32_t width, std::uint32_t height) {
  // Needs at least one column, which the minimum width of 2 ensures.
  const float loudest = *std::ranges::max_element(columns);
  const float centre = static_cast<float>(height) * 0.5f;
  // Leaves a row free above and below the loudest bar; the floor of 0.5 keeps the value positive
  // for a card one row high.
  const float full = std::max(centre - 1.0f, 0.5f);
  // Half the bar height per column. At height 100 the loudest gets 49 and one half as loud 24.5.
  // Silence gets 0.5, a thin middle line, and the test on loudest avoids dividing by zero.
  std::vector<float> half(width);
  for (std::uint32_t x = 0; x < width; ++x)
    half[x] = loudest > 0.000001f ? std::max(0.5f, columns[x] / loudest * full) : 0.5f;

  Rgba8Image card = Rgba8Image::unfilled(width, height);
  std::uint8_t* px = card.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const float top = static_cast<float>(y), bottom = static_cast<float>(y) + 1.0f;
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
      const float h = half[x];
      // The share of this pixel row that the bar overlaps. A bar of half height 24.5 around 50
      // starts at 25.5, so row 25 is half covered and becomes grey 128.
      const float cover = std::clamp(std::min(centre + h, bottom) - std::max(centre - h, top), 0.0f, 1.0f);
      const auto grey = static_cast<std::uint8_t>(std::clamp(std::round(cover * 255.0f), 0.0f, 255.0f));
      px[0] = px[1] = px[2] = grey;
      px[3] = 255;
    }
  }
  return card;
}

// ---- Font sample ----

// Design units of a 600 × 600 square.
constexpr double kDesignSide = 600.0;
constexpr double kLineSpacing = 1.35;

// One line of sample text, its size in design units.
struct FontSampleLine {
  std::string_view text;
  double size;
  bool fit;  // shrink when wider than the square less both margins
};

struct FontSampleSet {
  std::vector<FontSampleLine> lines;
  // Left edge of the lines in design units. The right margin matters only to lines marked fit.
  double margin;
};

FontSampleSet sample_set(detail::FontSamples kind) {
  using enum detail::FontSamples;
  switch (kind) {
    case Chinese:
      return {{{"春夏秋冬", 100, false}, {"天地日月", 100, false}, {"AaBbCcDd", 82, false}, {"01234567", 82, false}},
              110};
    case Japanese:
      return {{{"かなカナ", 100, false}, {"春夏秋冬", 100, false}, {"AaBbCcDd", 82, false}, {"01234567", 82, false}},
              110};
    case Korean:
      return {{{"가나다라", 90, false}, {"AaBbCcDd", 82, false}, {"01234567", 82, false}}, 110};
    case Vietnamese:
      return {{{"ABCDEFG", 90, false}, {"abcdefg", 90, false}, {"Tiếng Việt", 90, true}}, 100};
    case Latin:
      break;
  }
  return {{{"ABCDEFG", 90, false}, {"abcdefg", 90, false}, {"0123456", 90, false}}, 100};
}

// Found in Chinese and Japanese fonts alike, so these alone cannot tell the two apart; kSimplified
// and kKana do that.
constexpr std::string_view kIdeographs = "春夏秋冬天地日月";
constexpr std::string_view kSimplified = "们这";
constexpr std::string_view kKana = "かなカナ";
constexpr std::string_view kHangul = "가나다라";

// Every character has a glyph of its own (not the missing-glyph box).
bool covers(const FontCanvas& font, std::string_view text) {
  // decode_at moves i forward, which is why the loop has no step of its own. Text that does not
  // decode counts as not covered.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8::decode_at(text, i);
    if (c < 0 || font_glyph_index(font, static_cast<char32_t>(c)) == 0) return false;
  }
  return true;
}

// The running y stays in design units while sizes and positions handed to the canvas are in
// pixels, hence the scale at each use.
void draw_samples(FontCanvas& font, const FontSampleSet& set, std::uint32_t side) {
  const double scale = double(side) / kDesignSide;
  double total = 0;
  for (const auto& line : set.lines) total += line.size * kLineSpacing;
  // Centres the block of lines: the Chinese set is 364 × 1.35 = 491.4 units high, so it starts at
  // 54.3.
  double y = (kDesignSide - total) * 0.5;
  for (const auto& line : set.lines) {
    double size = line.size * scale;
    if (line.fit) {
      const double limit = (kDesignSide - 2 * set.margin) * scale;
      if (const double width = text_advance_width(font, line.text, size); width > limit) size *= limit / width;
    }
    // Measured after shrinking, while the line's box keeps the unshrunk size, so a shrunk line
    // stays centred in its box and the lines below do not move.
    const auto [ascent, descent] = scaled_line_metrics(font, size);
    // The ascent-and-descent box sits in the middle of the line's box.
    const double baseline = scale * y + (line.size * scale * kLineSpacing - (ascent + descent)) * 0.5 + ascent;
    draw_text_coverage(font, line.text, size, set.margin * scale, baseline);
    y += line.size * kLineSpacing;
  }
}

}  // namespace

namespace detail {

ThumbResult<Rgba8Image> waveform_card(AudioSource& source, std::uint32_t max_side) {
  const std::uint32_t width = std::min(max_side >= 3 ? max_side : 2u, kCardMaxSide);
  const std::uint32_t height = std::max(width / 2, 1u);
  const std::uint32_t channels = source.channel_count();
  if (channels == 0 || channels > kMaxAudioChannels)
    return thumb_fail(ThumbError::corrupt(fmt::format("audio: {} channels", channels)));
  // At width 512 the limit is 16,777,216 frames, just under six minutes at 48 kHz.
  const bool long_sound = source.total_frames() > std::uint64_t{width} * kStreamFramesPerColumn;
  auto columns = long_sound ? sampled_columns(source, width) : streamed_columns(source, width);
  if (!columns) return thumb_fail(columns.error());
  return draw_waveform(*columns, width, height);
}

// The order decides, as a font may cover several scripts. Simplified forms are tested before kana,
// so a font with both is shown as Chinese; ideographs with neither also fall to Chinese. Hangul is
// tried only when the ideographs are not all there.
FontSamples choose_font_samples(const FontCanvas& font) {
  const bool ideographs = covers(font, kIdeographs);
  if (ideographs && covers(font, kSimplified)) return FontSamples::Chinese;
  if (ideographs && covers(font, kKana)) return FontSamples::Japanese;
  if (ideographs) return FontSamples::Chinese;
  if (covers(font, kHangul)) return FontSamples::Korean;
  if (covers(font, kVietnameseLetters)) return FontSamples::Vietnamese;
  return FontSamples::Latin;
}

}  // namespace detail

ThumbResult<Rgba8Image> render_audio_waveform_card(const std::filesystem::path& path, std::uint32_t max_side) {
  return render_audio_waveform_card(path, max_side, DecodeEnv{});
}

ThumbResult<Rgba8Image> render_audio_waveform_card(const std::filesystem::path& path, std::uint32_t max_side,
                                                   const DecodeEnv& env) {
  auto source = open_audio_source(path, env);
  if (!source) return thumb_fail(source.error());
  return detail::waveform_card(**source, max_side);
}

ThumbResult<Rgba8Image> render_font_sample_card(const std::filesystem::path& path, std::uint32_t max_side) {
  const std::uint32_t side = std::min(max_side >= 17 ? max_side : 16u, kCardMaxSide);
  auto bytes = read_font_file(path);
  if (!bytes) return thumb_fail(bytes.error());
  auto sfnt = font_sfnt_bytes(std::move(*bytes));
  if (!sfnt) return thumb_fail(sfnt.error());
  auto font = FontCanvas::open(std::move(*sfnt), side);
  if (!font) return thumb_fail(font.error());

  draw_samples(*font, sample_set(detail::choose_font_samples(*font)), side);

  Rgba8Image card = Rgba8Image::unfilled(side, side);
  std::uint8_t* px = card.pixels.data();
  // Coverage must hold side × side values in row order, because px advances once per value with no
  // bound of its own.
  for (const float cover : font->coverage()) {
    // Maps coverage 0 to white 255, 0.5 to 153 and 1 to dark grey 51.
    const auto grey = static_cast<std::uint8_t>(std::clamp(std::round(255.0f - 204.0f * cover), 0.0f, 255.0f));
    px[0] = px[1] = px[2] = grey;
    px[3] = 255;
    px += 4;
  }
  return card;
}

}  // namespace marlun::decode
