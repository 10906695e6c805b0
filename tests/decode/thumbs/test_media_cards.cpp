// Waveform cards of generated WAV files and of a counted fake source, and
// font cards of generated rectangle fonts, whose ink lands on known pixels.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include "core/text/utf8.hpp"
#include "decode/fonts/font_canvas.hpp"
#include "decode/fonts/font_info.hpp"
#include "decode/media/audio_source.hpp"
#include "decode/thumbs/media_cards.hpp"
#include "tests/support/font_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

// ---- Shared ----

struct Grey {
  // Row by row means index y * width + x. The tests compare width or height with ASSERT before
  // they index, because a card that failed to render arrives here as 0 × 0 with no levels.
  std::uint32_t width, height;
  std::vector<int> levels;  // row by row
  // Widening y first keeps the product out of 32-bit arithmetic. There is no bounds check, so x
  // and y must lie inside the card.
  int at(std::uint32_t x, std::uint32_t y) const { return levels[std::size_t(y) * width + x]; }
};

// Every pixel must be an opaque grey.
Grey greys(const ThumbResult<Rgba8Image>& card) {
  // A function that returns a value cannot use ASSERT, so a failed card is reported here and
  // turned into an empty Grey. The error text is evaluated only when the expectation fails, which
  // is also the only time the result holds an error.
  EXPECT_TRUE(card) << card.error().display();
  if (!card) return {0, 0, {}};
  Grey g{card->width, card->height, {}};
  EXPECT_EQ(card->pixels.size(), std::size_t(card->width) * card->height * 4);
  // The bound i + 3 keeps the four-byte read inside the buffer even when the size expectation
  // above has failed and the length is no multiple of four.
  for (std::size_t i = 0; i + 3 < card->pixels.size(); i += 4) {
    const std::uint8_t* p = card->pixels.data() + i;
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == 255) << "pixel " << i / 4;
    g.levels.push_back(p[0]);
  }
  return g;
}

// Success becomes "ok", so one string comparison covers both an unexpected success and a wrong
// error text.
std::string error_of(const ThumbResult<Rgba8Image>& r) { return r ? std::string("ok") : r.error().display(); }

using marlun::testing::write_bytes;

// ---- Waveform ----

void le(Bytes& b, std::uint64_t v, int n) {
  // Lowest byte first: le(b, 0x1234, 2) appends 0x34, then 0x12. n may be at most 8, since a
  // larger shift of a 64-bit value is undefined.
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A RIFF WAVE file of interleaved samples: 16-bit PCM or 32-bit float.
template <class Sample>
Bytes wav_of(std::uint16_t channels, const std::vector<Sample>& samples) {
  constexpr bool is_float = std::is_same_v<Sample, float>;
  constexpr std::uint16_t bytes = sizeof(Sample);
  Bytes data;
  // The bit patterns go out unchanged: a float by bit_cast, so NaN and infinity survive, and a
  // negative integer as two's complement, so -16384 becomes 0xC000 and is stored as 00 C0.
  for (Sample s : samples) {
    if constexpr (is_float)
      le(data, std::bit_cast<std::uint32_t>(s), 4);
    else
      le(data, std::uint16_t(s), 2);
  }
  Bytes out;
  const auto tag = [&](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  tag("RIFF");
  // The RIFF size leaves out its own tag and size field: 4 for "WAVE", 24 for the format chunk
  // with its header, 8 for the data header, then the samples. 3000 mono 16-bit samples give 6000 +
  // 36 = 6036.
  le(out, 4 + 24 + 8 + data.size(), 4);
  tag("WAVE");
  tag("fmt ");
  // The format body is 16 bytes, the sum of the six fields that follow: 2 + 2 + 4 + 4 + 2 + 2.
  // Format tag 3 is IEEE float and 1 is integer PCM.
  le(out, 16, 4);
  le(out, is_float ? 3 : 1, 2);
  le(out, channels, 2);
  le(out, 8000, 4);
  // Bytes per second, then bytes per frame: 16-bit stereo gives 8000 × 2 × 2 = 32000 and 4. Both
  // must agree with the channel count and sample width around them.
  le(out, 8000u * channels * bytes, 4);
  le(out, channels * bytes, 2);
  le(out, bytes * 8, 2);
  tag("data");
  le(out, data.size(), 4);
  // RIFF chunks are padded to an even length. Samples of 2 or 4 bytes make the data even already,
  // so no pad byte is needed.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Every other sample at the amplitude, the rest 0 (-32768 is full scale).
std::vector<std::int16_t> pulses(std::size_t frames, std::int16_t amplitude) {
  // The vector starts out all zero, so the loop only has to set the even indices. Any stretch of
  // two or more samples therefore peaks at exactly the amplitude.
  std::vector<std::int16_t> s(frames);
  for (std::size_t i = 0; i < frames; i += 2) s[i] = amplitude;
  return s;
}

// Samples made by a function, with reads and seeks counted and a read that can fail.
struct FakeAudio final : AudioSource {
  // The tests set channels, frames, sample and fail_read before drawing. The remaining members are
  // the record they check afterwards.
  std::uint32_t channels = 1;
  std::uint64_t frames = 0;
  std::function<float(std::uint64_t frame, std::uint32_t channel)> sample = [](auto, auto) { return 0.5f; };
  // The default -1 matches no read, because the count starts at 0 and goes up.
  int fail_read = -1;  // this read (from 0) fails
  std::vector<std::uint64_t> seeks;
  std::uint64_t frames_read = 0;
  std::uint64_t largest_read = 0;
  int reads = 0;
  std::uint64_t position = 0;

  double sample_rate() const override { return 48000; }
  std::uint32_t channel_count() const override { return channels; }
  std::uint64_t total_frames() const override { return frames; }
  // Follows the reading contract the card relies on: out is replaced rather than appended to, the
  // return value counts frames rather than samples, and the end of the sound shortens the read. A
  // failed read leaves out empty and the position where it was.
  ThumbResult<std::uint64_t> read_frames(std::vector<float>& out, std::uint64_t max_frames) override {
    out.clear();
    // The count goes up before the failure returns, so a failing read is counted too; the
    // comparison uses the value before the increment.
    if (reads++ == fail_read) return thumb_fail(ThumbError::io(IoError::from_errno(EIO)));
    // The subtraction cannot wrap: seek_frame clamps the position to frames, and a read never
    // moves it past them.
    const std::uint64_t k = std::min(max_frames, frames - position);
    for (std::uint64_t f = position; f < position + k; ++f)
      for (std::uint32_t c = 0; c < channels; ++c) out.push_back(sample(f, c));
    position += k;
    frames_read += k;
    // Keeps the size asked for, not the size delivered, so a short last read does not hide how
    // much the card requests at a time.
    largest_read = std::max(largest_read, max_frames);
    return k;
  }
  void seek_frame(std::uint64_t frame) override {
    // The log keeps the frame as requested, before clamping, so a test sees a seek past the end
    // for what it was.
    seeks.push_back(frame);
    position = std::min(frame, frames);
  }
};

struct WavFiles {
  TempDir dir;
  // Returning the path lets a test write a file and draw its card in one expression. The name
  // matters, as its extension takes part in choosing the reader.
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    write_bytes(dir / name, bytes);
    return dir / name;
  }
};

TEST(WaveformCard, SizeFollowsMaxSideWithinItsBounds) {
  WavFiles files;
  const auto path = files.write("quiet.wav", wav_of<std::int16_t>(1, std::vector<std::int16_t>(3000, 0)));
  // The width is max_side held between 2 and 4096, and the height is half of it, rounded down but
  // at least 1. So 255 gives 127, 3 gives 1, and 5000 is cut to 4096 × 2048.
  struct Case {
    std::uint32_t max_side, width, height;
  } cases[] = {{1, 2, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 2}, {255, 255, 127}, {5000, 4096, 2048}};
  for (const auto& k : cases) {
    auto card = render_audio_waveform_card(path, k.max_side);
    ASSERT_TRUE(card) << card.error().display();
    EXPECT_EQ(card->width, k.width) << k.max_side;
    EXPECT_EQ(card->height, k.height) << k.max_side;
  }
}

// Silence still draws a thin line: half-height 0.5 around the centre.
TEST(WaveformCard, SilenceIsAThinCentreLine) {
  WavFiles files;
  const auto path = files.write("quiet.WAV", wav_of<std::int16_t>(2, std::vector<std::int16_t>(2 * 5000, 0)));
  // At 8 the card is 4 high with its centre at 2, so the line spans 1.5 to 2.5 and half covers
  // rows 1 and 2 (128). At 10 it is 5 high with its centre at 2.5, and the line fills row 2
  // exactly. One row is filled whole.
  struct Case {
    std::uint32_t max_side;
    std::vector<int> column;  // top to bottom, the same in every column
  } cases[] = {{8, {0, 128, 128, 0}}, {10, {0, 0, 255, 0, 0}}, {2, {255}}, {3, {255}}};
  for (const auto& k : cases) {
    const Grey g = greys(render_audio_waveform_card(path, k.max_side));
    // Must stop the test on a mismatch, since the loops below index the expected column by the
    // card's own height.
    ASSERT_EQ(g.height, k.column.size()) << k.max_side;
    for (std::uint32_t x = 0; x < g.width; ++x)
      for (std::uint32_t y = 0; y < g.height; ++y) ASSERT_EQ(g.at(x, y), k.column[y]) << k.max_side << ": " << x;
  }
}

// 64 × 32: centre 16, full half-height 15. The first half, at half scale,
// is the loudest and fills rows 1 to 30; the second half, a quarter of
// that, reaches 3.75 either side of the centre, so its end rows are three
// quarters covered (191).
TEST(WaveformCard, BarsScaleToTheLoudestColumn) {
  WavFiles files;
  // 64 × 256 × 2 samples give each of the 64 columns 512. The copy below starts at sample 64 × 256
  // = 16384, which is where column 32 begins, so the step falls on a column edge and no column
  // mixes both levels.
  std::vector<std::int16_t> samples = pulses(64 * 256 * 2, -16384);
  const auto quiet = pulses(64 * 256 * 2, -4096);
  std::copy(quiet.begin() + 64 * 256, quiet.end(), samples.begin() + 64 * 256);
  const Grey g = greys(render_audio_waveform_card(files.write("steps.wav", wav_of(1, samples)), 64));
  ASSERT_EQ(g.width, 64u);
  ASSERT_EQ(g.height, 32u);
  for (std::uint32_t x = 0; x < 64; ++x)
    for (std::uint32_t y = 0; y < 32; ++y) {
      // Full half-height 15 around 16 spans 1 to 31 and leaves rows 0 and 31 black. The quiet half
      // spans 12.25 to 19.75, so rows 12 and 19 are covered by 0.75, and 0.75 × 255 rounds to 191.
      int want;
      if (x < 32)
        want = y == 0 || y == 31 ? 0 : 255;
      else
        want = y == 12 || y == 19 ? 191 : (y > 12 && y < 19 ? 255 : 0);
      ASSERT_EQ(g.at(x, y), want) << x << "," << y;
    }
}

// The loudest channel of each frame counts; a silent channel changes nothing.
TEST(WaveformCard, StereoTakesTheLoudestChannel) {
  WavFiles files;
  std::vector<std::int16_t> mono(40 * 256), stereo;
  // The second phase term keeps the sine from repeating in step with the 256-sample columns, so
  // their peaks differ and the comparison is of more than one flat bar.
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = std::int16_t(std::lround(20000 * std::sin(i * 0.37 + i / 900.0)));
  for (auto s : mono) stereo.insert(stereo.end(), {0, s});
  auto one = render_audio_waveform_card(files.write("mono.wav", wav_of(1, mono)), 40);
  auto two = render_audio_waveform_card(files.write("stereo.wav", wav_of(2, stereo)), 40);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
  // With the silent channel on the other side, a card made from just the first or just the second
  // channel would fail one of the two comparisons.
  std::vector<std::int16_t> swapped;
  for (auto s : mono) swapped.insert(swapped.end(), {s, 0});
  EXPECT_EQ(*one, *render_audio_waveform_card(files.write("swapped.wav", wav_of(2, swapped)), 40));
}

// 32 × 16, centre 8, full half-height 7: NaN samples are skipped (the
// thinnest line), infinities count as full scale.
TEST(WaveformCard, NonFiniteSamplesNeitherCrashNorDominate) {
  WavFiles files;
  std::vector<float> samples(32 * 256);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // 32 columns of 256 samples, so each kind of value owns eight whole columns and none shares a
    // column with another.
    const std::size_t column = i / 256;
    samples[i] = column < 8    ? std::numeric_limits<float>::quiet_NaN()
                 : column < 16 ? 0.5f
                 : column < 24 ? -std::numeric_limits<float>::infinity()
                               : 0.25f;
  }
  const Grey g = greys(render_audio_waveform_card(files.write("odd.wav", wav_of(1, samples)), 32));
  ASSERT_EQ(g.height, 16u);
  // Column 0 has no usable sample and keeps the 0.5 minimum, 7.5 to 8.5. Column 10 reaches 0.5 × 7
  // = 3.5, so row 4 is half covered. Column 20 spans 1 to 15. The 0.5 columns come out at half
  // height only because infinity counts as 1.
  EXPECT_EQ(g.at(0, 6), 0);
  EXPECT_EQ(g.at(0, 7), 128);
  EXPECT_EQ(g.at(0, 8), 128);
  EXPECT_EQ(g.at(10, 4), 128);  // 3.5 either side of the centre
  EXPECT_EQ(g.at(10, 5), 255);
  EXPECT_EQ(g.at(20, 0), 0);
  EXPECT_EQ(g.at(20, 1), 255);
  EXPECT_EQ(g.at(20, 14), 255);
  EXPECT_EQ(g.at(20, 15), 0);
}

// Above W × 32768 frames each column reads 4096 frames at its own share of
// the sound; the loud stretch that only column 5's probe sees fills it.
TEST(WaveformCard, ALongSoundIsProbedNotRead) {
  FakeAudio audio;
  // One frame above the limit for 16 columns, the smallest sound that is probed instead of read
  // through.
  audio.frames = 16 * 32768 + 1;
  const std::uint64_t probe5 = 5 * audio.frames / 16;
  // The loud stretch is negative, so the bar must come from the magnitude. It covers exactly the
  // 4096 frames from 5 × 524289 / 16 = 163840, rounded down; a probe that started elsewhere would
  // miss part of it or all of it.
  audio.sample = [&](std::uint64_t f, std::uint32_t) { return f >= probe5 && f < probe5 + 4096 ? -1.0f : 0.1f; };
  const Grey g = greys(detail::waveform_card(audio, 16));
  ASSERT_EQ(g.height, 8u);
  ASSERT_EQ(audio.seeks.size(), 16u);
  // The seeks must come in column order, with the division done last: column 1 starts at 524289 /
  // 16 = 32768. Together with the read count below, this fixes one seek and one read for each
  // column.
  for (std::uint64_t x = 0; x < 16; ++x) EXPECT_EQ(audio.seeks[x], x * audio.frames / 16);
  EXPECT_EQ(audio.reads, 16);
  EXPECT_EQ(audio.largest_read, 4096u);
  for (std::uint32_t x = 0; x < 16; ++x)
    for (std::uint32_t y = 0; y < 8; ++y) {
      // Full half-height is 3 around centre 4, so column 5 fills rows 1 to 6. The others would
      // reach 0.1 × 3 = 0.3, which is under the 0.5 minimum, so they show the thin line, half
      // covering rows 3 and 4.
      const int want = x == 5 ? (y == 0 || y == 7 ? 0 : 255) : (y == 3 || y == 4 ? 128 : 0);
      ASSERT_EQ(g.at(x, y), want) << x << "," << y;
    }
}

TEST(WaveformCard, UpToTheLimitTheWholeSoundIsRead) {
  FakeAudio audio;
  // Exactly the limit, which still belongs to the streamed way. Three channels show that the limit
  // and the read size count frames: 524288 frames are read in requests of at most 16384, whatever
  // the channel count.
  audio.frames = 16 * 32768;
  audio.channels = 3;
  ASSERT_TRUE(detail::waveform_card(audio, 16));
  EXPECT_TRUE(audio.seeks.empty());
  EXPECT_EQ(audio.frames_read, audio.frames);
  EXPECT_EQ(audio.largest_read, 16384u);
}

// Fewer groups than columns: each column takes the group at its share.
TEST(WaveformCard, AShortSoundSpreadsItsGroupsOverTheColumns) {
  FakeAudio audio;
  // 778 frames make groups of 256, 256, 256 and 10. Column x takes group x × 4 / 8, so column 5
  // takes group 2 and columns 6 and 7 take group 3.
  audio.frames = 3 * 256 + 10;  // four groups, the last one short
  audio.sample = [](std::uint64_t f, std::uint32_t) { return f >= 3 * 256 ? 1.0f : 0.0f; };
  const Grey g = greys(detail::waveform_card(audio, 8));
  ASSERT_EQ(g.height, 4u);
  // Columns 6 and 7 show group 3, the loud one; the others the silent ones.
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(g.at(x, 0), 0) << x;
  // The card is 4 high with its centre at 2. The loud bar spans 1 to 3 and fills row 1, while the
  // silent line spans 1.5 to 2.5 and half covers it.
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(g.at(x, 1), x >= 6 ? 255 : 128) << x;
}

TEST(WaveformCard, SourceFailures) {
  // Each case changes a sound of 100000 frames, which at 64 columns is streamed in several reads,
  // so failing read 1 comes after a good one. The probe case goes over 64 × 32768 frames instead,
  // so read 9 is the tenth column's probe.
  struct Case {
    std::string name;
    std::function<void(FakeAudio&)> set;
    std::string error;
  } cases[] = {
      {"no channels", [](FakeAudio& a) { a.channels = 0; }, "corrupt: audio: 0 channels"},
      {"65 channels", [](FakeAudio& a) { a.channels = 65; }, "corrupt: audio: 65 channels"},
      {"no frames", [](FakeAudio& a) { a.frames = 0; }, "corrupt: audio: no samples"},
      {"read fails", [](FakeAudio& a) { a.fail_read = 1; }, "io: Input/output error (os error 5)"},
      {"probe fails",
       [](FakeAudio& a) {
         a.frames = 64 * 32768 + 7;
         a.fail_read = 9;
       },
       "io: Input/output error (os error 5)"},
  };
  for (const auto& k : cases) {
    FakeAudio audio;
    audio.frames = 100000;
    k.set(audio);
    EXPECT_EQ(error_of(detail::waveform_card(audio, 64)), k.error) << k.name;
  }
  // The other side of the 65-channel case: 64 is the highest count accepted.
  FakeAudio many;
  many.channels = 64;
  many.frames = 300;
  EXPECT_TRUE(detail::waveform_card(many, 64)) << "64 channels";
}

TEST(WaveformCard, FileFailures) {
  WavFiles files;
  // A valid WAV stored under other extensions below: the name decides that song.mp3 and song.flac
  // go to a desktop decoder, and none is supplied here. A .wav the built-in reader declines ends
  // with the same text.
  const Bytes tone = wav_of(1, pulses(1000, 3000));
  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty.wav", {}, "corrupt: empty audio file"},
      {"none.wav", wav_of<std::int16_t>(1, {}), "corrupt: audio: no samples"},
      {"song.mp3", tone, "unsupported: this audio format needs macOS for now"},
      {"song.flac", tone, "unsupported: this audio format needs macOS for now"},
      // The WAV reader itself takes at most 64 channels.
      {"wide.wav", wav_of(65, std::vector<std::int16_t>(65 * 10, 1)),
       "unsupported: this audio format needs macOS for now"},
      {"text.wav", {'h', 'e', 'l', 'l', 'o'}, "unsupported: this audio format needs macOS for now"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(error_of(render_audio_waveform_card(files.write(k.name, k.bytes), 16)), k.error) << k.name;
  auto missing = render_audio_waveform_card(files.dir / "missing.wav", 16);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ThumbError::Kind::Io));
}

// ---- Font card ----

using testing::font::RectGlyph;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The loop has no increment of its own: decode_at moves i past the character it reads.
  for (std::size_t i = 0; i < text.size();) out.push_back(static_cast<char32_t>(utf8::decode_at(text, i)));
  return out;
}

// Every character of the texts a box 0..box_width wide and 0..700 high,
// advancing by `advance` units of 1000 a em; glyph 0 draws nothing.
Bytes box_font(std::initializer_list<std::string_view> texts, std::int16_t box_width = 500,
               std::uint16_t advance = 600) {
  // The set drops repeats and sorts, so a character found in two texts, such as the g in both
  // kLatin and "Tiếng Việt", becomes one glyph, and the glyphs come out in ascending code point
  // order.
  std::set<char32_t> chars;
  for (auto t : texts)
    for (char32_t c : code_points(t)) chars.insert(c);
  std::vector<RectGlyph> glyphs;
  // The space gets a box as well when a text contains it, so lines of these fonts have ink where a
  // real font would leave a gap.
  for (char32_t c : chars) glyphs.push_back({c, 0, 0, box_width, 700, advance});
  return testing::font::rect_font({0, 0, 0, 0, 0, 500}, glyphs);
}

constexpr std::string_view kLatin = "ABCDEFGabcdefg0123456789 ";

// Tests the choice of sample lines by itself, without drawing, so a wrong script shows up as an
// enum value rather than as misplaced ink.
detail::FontSamples samples_of(const Bytes& font) {
  auto canvas = FontCanvas::open(font, 16);
  EXPECT_TRUE(canvas) << canvas.error().display();
  return detail::choose_font_samples(*canvas);
}

TEST(FontCard, SampleLinesFollowTheFontsCoverage) {
  using enum detail::FontSamples;
  // size() counts the UTF-8 bytes of ỹ, so the whole character goes and the rest stays valid. Were
  // the letter not in the list, find would give npos and replace would throw.
  const std::string no_y_tilde = [] {
    std::string s(kVietnameseLetters);
    return s.replace(s.find("ỹ"), std::string_view("ỹ").size(), "");
  }();
  // The cases pin the order of the checks. All eight ideographs are needed, and then kana means
  // Japanese unless both simplified characters are present. With one ideograph gone, Hangul
  // decides. Kana by itself changes nothing, one lost Vietnamese letter falls back to Latin, and
  // so does an empty font.
  struct Case {
    std::string name;
    Bytes font;
    detail::FontSamples want;
  } cases[] = {
      {"han, simplified, kana", box_font({kLatin, "春夏秋冬天地日月", "们这", "かなカナ"}), Chinese},
      {"han and kana", box_font({kLatin, "春夏秋冬天地日月", "这", "かなカナ"}), Japanese},
      {"han alone", box_font({"春夏秋冬天地日月"}), Chinese},
      {"han less one", box_font({"春夏秋冬天地日", "かなカナ", "가나다라"}), Korean},
      {"hangul", box_font({kLatin, "가나다라"}), Korean},
      {"kana alone", box_font({kLatin, "かなカナ"}), Latin},
      {"vietnamese", box_font({kLatin, kVietnameseLetters}), Vietnamese},
      {"vietnamese without ỹ", box_font({kLatin, no_y_tilde}), Latin},
      {"latin", box_font({kLatin}), Latin},
      {"nothing", box_font({}), Latin},
  };
  for (const auto& k : cases) EXPECT_EQ(samples_of(k.font), k.want) << k.name;
}

struct FontFiles {
  TempDir dir;
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    write_bytes(dir / name, bytes);
    return dir / name;
  }
};

TEST(FontCard, SizeFollowsMaxSideWithinItsBounds) {
  FontFiles files;
  const auto path = files.write("latin.ttf", box_font({kLatin}));
  // The card is square, its side being max_side held between 16 and 4096.
  struct Case {
    std::uint32_t max_side, side;
  } cases[] = {{1, 16}, {8, 16}, {16, 16}, {17, 17}, {600, 600}, {5000, 4096}};
  for (const auto& k : cases) {
    auto card = render_font_sample_card(path, k.max_side);
    ASSERT_TRUE(card) << card.error().display();
    EXPECT_EQ(card->width, k.side) << k.max_side;
    EXPECT_EQ(card->height, k.side) << k.max_side;
  }
}

TEST(FontCard, AFontWithoutGlyphsGivesAWhiteCard) {
  FontFiles files;
  const Grey g = greys(render_font_sample_card(files.write("empty.ttf", box_font({})), 64));
  // Without this size check an empty result would pass the loop below, which would have nothing to
  // look at.
  ASSERT_EQ(g.levels.size(), 64u * 64);
  for (int level : g.levels) ASSERT_EQ(level, 255);
}

// At 600 pixels one design unit is one pixel. The three Latin lines of size
// 90 take 121.5 each from y 117.75; the first line's baseline is
// 117.75 + (121.5 - 90) / 2 + 72 = 205.5, and its 63-pixel boxes start at
// 142.5, so rows 142 and 205 are half covered.
TEST(FontCard, LatinLinesLandWhereTheLayoutSays) {
  FontFiles files;
  const Grey g = greys(render_font_sample_card(files.write("latin.ttf", box_font({kLatin})), 600));
  ASSERT_EQ(g.width, 600u);
  // Full ink is 51, blank card 255, and a half covered pixel lies midway at 153. At size 90 a box
  // is 45 pixels wide and the advance is 54, so the first box covers x 100 to 144 and the second
  // starts at 154. Rows 300 and 420 fall in the second and third lines.
  struct Probe {
    std::uint32_t x, y;
    int grey;
  } probes[] = {
      {110, 170, 51},  {110, 141, 255}, {110, 142, 153}, {110, 143, 51},  {110, 204, 51},  {110, 205, 153},
      {110, 206, 255}, {99, 170, 255},  {100, 170, 51},  {144, 170, 51},  {145, 170, 255}, {154, 170, 51},
      {110, 300, 51},  {110, 420, 51},  {110, 460, 255}, {110, 100, 255}, {500, 500, 255}, {0, 0, 255},
  };
  for (const auto& p : probes) EXPECT_EQ(g.at(p.x, p.y), p.grey) << p.x << "," << p.y;
}

// Counts the runs of inked rows down one column, which equals the number of text lines when x runs
// through a box in each. Partly covered rows count as ink, so soft edges do not split a band.
int ink_bands(const Grey& g, std::uint32_t x) {
  int bands = 0;
  bool in = false;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    const bool ink = g.at(x, y) < 255;
    // Counts on the step from blank to ink, and since in starts false, a band that touches row 0
    // is counted too.
    if (ink && !in) ++bands;
    in = ink;
  }
  return bands;
}

TEST(FontCard, IdeographFontsGetFourLinesAtTheirMargin) {
  FontFiles files;
  const Grey han =
      greys(render_font_sample_card(files.write("han.otf", box_font({kLatin, "春夏秋冬天地日月们这かなカナ"})), 600));
  // x 115 lies inside the first boxes and x 105 to their left, so the ideograph lines start
  // further in than the Latin ones, which have ink at 105 in the check below.
  EXPECT_EQ(ink_bands(han, 115), 4);
  EXPECT_EQ(ink_bands(han, 105), 0);
  const Grey latin = greys(render_font_sample_card(files.write("latin.otf", box_font({kLatin})), 600));
  EXPECT_EQ(ink_bands(latin, 105), 3);
}

// "Tiếng Việt" is ten 1000-unit advances: 900 pixels at size 90, more than
// the 400 between the margins, so the line is set at size 40 and ends at
// exactly x 500. "ABCDEFG" is 630 wide and keeps its size, running off the card.
TEST(FontCard, TheVietnameseLineShrinksToFitTheOthersDoNot) {
  FontFiles files;
  // Boxes as wide as their advance leave no gaps, so each line is a solid bar whose ends can be
  // probed exactly.
  const auto font = box_font({kLatin, kVietnameseLetters, "Tiếng Việt"}, 1000, 1000);
  ASSERT_EQ(samples_of(font), detail::FontSamples::Vietnamese);
  const Grey g = greys(render_font_sample_card(files.write("viet.ttf", font), 600));
  // Its baseline: 360.75 + (121.5 - 40) / 2 + 32 = 433.5; boxes 28 pixels high.
  EXPECT_EQ(g.at(100, 420), 51);
  // The shrunk line covers 100 to 499: ten advances of 40 pixels. At size 90 it would have run to
  // x 1000 and inked the pixel at 500.
  EXPECT_EQ(g.at(499, 420), 51);
  EXPECT_EQ(g.at(500, 420), 255);
  EXPECT_EQ(g.at(99, 420), 255);
  EXPECT_EQ(g.at(300, 404), 255);
  EXPECT_EQ(g.at(300, 405), 153);
  EXPECT_EQ(g.at(300, 406), 51);
  EXPECT_EQ(g.at(300, 432), 51);
  EXPECT_EQ(g.at(300, 433), 153);
  // The first two lines keep size 90, seven advances of 90 pixels from x 100, so they still have
  // ink in the last column of the card.
  EXPECT_EQ(g.at(599, 170), 51);
  EXPECT_EQ(g.at(599, 300), 51);
}

TEST(FontCard, AWoffFontDrawsLikeItsPlainForm) {
  FontFiles files;
  const Bytes plain = box_font({kLatin});
  auto a = render_font_sample_card(files.write("plain.ttf", plain), 128);
  // The same font bytes are packed, so the whole images can be compared and any difference comes
  // from the unpacking.
  auto b = render_font_sample_card(files.write("packed.woff", testing::font::build_woff(plain)), 128);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// hhea ascender and descender both 0: nothing sensible to lay out, but no
// crash and no undefined arithmetic either.
TEST(FontCard, AFontWithoutVerticalMetricsStillGivesACard) {
  FontFiles files;
  // Coverage of the Vietnamese letters selects the set of lines that includes the one shrunk to
  // fit, so that path meets the zero metrics as well.
  Bytes font = box_font({kLatin, "Tiếng Việt", kVietnameseLetters});
  // The table count is a big-endian 16-bit number at offset 4 of the font header.
  const std::uint32_t tables = (std::uint32_t{font[4]} << 8) | font[5];
  for (std::uint32_t i = 0; i < tables; ++i) {
    // The directory starts after the 12-byte header and has 16 bytes for each table: tag,
    // checksum, offset, length. That puts the table's offset at r + 8.
    const std::size_t r = 12 + 16 * i;
    if (std::string_view(reinterpret_cast<const char*>(&font[r]), 4) != "hhea") continue;
    const std::size_t at = testing::font::get32(font, r + 8);
    // In hhea, bytes 0 to 3 are the version, 4 and 5 the ascender, 6 and 7 the descender, so these
    // four bytes clear both metrics and nothing else.
    std::fill(font.begin() + at + 4, font.begin() + at + 8, 0);
  }
  auto card = render_font_sample_card(files.write("flat.ttf", font), 64);
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->width, 64u);
}

TEST(FontCard, FileFailures) {
  FontFiles files;
  // The right signature followed by zeros, enough to be taken for WOFF2 and then fail while it is
  // unpacked.
  Bytes woff2 = {'w', 'O', 'F', '2'};
  woff2.resize(64, 0);
  Bytes garbage(64, 0x5A);
  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty.ttf", {}, "corrupt: font: empty or too small"},
      {"short.ttf", Bytes(11, 0), "corrupt: font: empty or too small"},
      {"packed.woff2", woff2, "corrupt: WOFF2: malformed font"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(error_of(render_font_sample_card(files.write(k.name, k.bytes), 64)), k.error) << k.name;

  // 64 bytes get past the size check that stops short.ttf at 11, so this error comes from parsing.
  // Only its kind and prefix are fixed, not the parser's own wording.
  auto bad = render_font_sample_card(files.write("bad.ttf", garbage), 64);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ThumbError::Kind::Corrupt));
  EXPECT_TRUE(bad.error().text().starts_with("font: ")) << bad.error().display();

  // Sparse: the size alone is refused, nothing is read.
  const auto huge = files.dir / "huge.ttf";
  // Starting from a font that would draw leaves the size as the only reason to refuse it. The
  // extra byte shows that the text rounds down to whole units of 1024 × 1024.
  write_bytes(huge, box_font({kLatin}));
  std::filesystem::resize_file(huge, 129ull * 1024 * 1024 + 1);
  EXPECT_EQ(error_of(render_font_sample_card(huge, 64)), "unsupported: font: 129 MB is too large");

  auto missing = render_font_sample_card(files.dir / "missing.ttf", 64);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ThumbError::Kind::Io));
  // A folder exists, so it gives the text of an unusable font rather than the Io error of a
  // missing path.
  auto folder = render_font_sample_card(files.dir.path(), 64);
  EXPECT_EQ(error_of(folder), "corrupt: font: empty or too small");
}

}  // namespace
}  // namespace marlun::decode
