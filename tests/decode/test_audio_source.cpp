// WAV sources from generated files, the audio probe, and the corpus WAVs
// against exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/base/diag.hpp"
#include "decode/media/audio_source.hpp"
#include "decode/media/media_probe.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

// `size` replaces the declared length without touching the body, which lets a test claim 4000
// bytes and supply 4. The pad byte follows the real body length and is not counted in the declared
// one.
Bytes chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> size = std::nullopt) {
  Bytes out;
  append(out, id);
  put_u32(out, size.value_or(static_cast<std::uint32_t>(body.size())), true);
  append(out, body);
  if (body.size() % 2) out.push_back(0);
  return out;
}

// Bytes 0 to 15 are the plain PCM fields, and the resize then cuts them short or extends them with
// zeros. The sub-format tag goes to offset 24, and just when the body has room for it, so a
// 24-byte extensible body carries none. At 4 bits the integer division makes byte rate and block
// size 0.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::size_t size = 16,
               std::uint16_t sub_tag = 0) {
  Bytes b;
  put_u16(b, tag, true);
  put_u16(b, channels, true);
  put_u32(b, rate, true);
  put_u32(b, rate * channels * (bits / 8), true);
  put_u16(b, channels * (bits / 8), true);
  put_u16(b, bits, true);
  b.resize(size, 0);
  if (size >= 26) {
    b[24] = static_cast<std::uint8_t>(sub_tag);
    b[25] = static_cast<std::uint8_t>(sub_tag >> 8);
  }
  return b;
}

// The outer size counts "WAVE" and the chunks but not the eight bytes before them.
Bytes wav(const std::vector<Bytes>& chunks, std::string_view magic = "RIFF") {
  Bytes body;
  append(body, "WAVE");
  for (const auto& c : chunks) append(body, c);
  Bytes out;
  append(out, magic);
  put_u32(out, static_cast<std::uint32_t>(body.size()), true);
  append(out, body);
  return out;
}

// Byte i of the samples holds i modulo 256, so the value expected at a frame can be worked out
// from its offset. The samples start at file offset 44: 12 bytes of outer header, 24 of fmt chunk
// and 8 of data chunk header.
Bytes pcm16(std::uint16_t channels, std::uint32_t rate, std::size_t frames) {
  Bytes data(frames * channels * 2);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  return wav({chunk("fmt ", fmt_body(1, channels, rate, 16)), chunk("data", data)});
}

// The control block stays shared with the file inside the source, so a caller that asks for it can
// make reads fail or shorten the file after the open has succeeded.
ThumbResult<WavSource> open_bytes(Bytes bytes, std::shared_ptr<MemoryFile::Control>* control = nullptr) {
  auto c = std::make_shared<MemoryFile::Control>();
  const std::uint64_t size = bytes.size();
  c->bytes = std::move(bytes);
  if (control) *control = c;
  return wav_source_from(std::make_unique<MemoryFile>(c), size);
}

// Success becomes "ok", so accepted and refused files fit in one table of expected texts.
std::string error_of(const ThumbResult<WavSource>& r) { return r ? std::string("ok") : r.error().display(); }

}  // namespace

TEST(WavSource, SampleFormatsDecodeByTheirTable) {
  struct Case {
    std::uint16_t tag, bits;
    Bytes sample;
    SampleFormat format;
    float value;
  };
  const double f64 = -0.25;
  Bytes f64_bytes(8);
  std::memcpy(f64_bytes.data(), &f64, 8);
  const float f32 = 0.5f;
  Bytes f32_bytes(4);
  std::memcpy(f32_bytes.data(), &f32, 4);
  // The expected values are exact in float, so they are compared without a tolerance. Eight-bit
  // samples are unsigned around 128: 0xFF gives (255 - 128) / 128 = 0.9921875. The wider integers
  // are signed and little-endian: 00 00 00 C0 is -2^30, and divided by 2^31 that is -0.5.
  const Case cases[] = {
      {1, 8, {0xFF}, SampleFormat::U8, 0.9921875f},
      {1, 8, {0x00}, SampleFormat::U8, -1.0f},
      {1, 16, {0x00, 0x80}, SampleFormat::I16, -1.0f},
      {1, 16, {0x00, 0x40}, SampleFormat::I16, 0.5f},
      {1, 24, {0x00, 0x00, 0x80}, SampleFormat::I24, -1.0f},
      {1, 24, {0xFF, 0xFF, 0xFF}, SampleFormat::I24, -1.0f / 8388608.0f},
      {1, 32, {0x00, 0x00, 0x00, 0xC0}, SampleFormat::I32, -0.5f},
      {3, 32, f32_bytes, SampleFormat::F32, 0.5f},
      {3, 64, f64_bytes, SampleFormat::F64, -0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tag " << c.tag << " bits " << c.bits);
    auto src = open_bytes(wav({chunk("fmt ", fmt_body(c.tag, 1, 8000, c.bits)), chunk("data", c.sample)}));
    ASSERT_TRUE(src) << error_of(src);
    EXPECT_EQ(src->format(), c.format);
    EXPECT_EQ(src->total_frames(), 1u);
    std::vector<float> out;
    // Asking for ten frames must return the single one present; the pad byte after an odd-sized
    // sample must not count as another.
    ASSERT_EQ(src->read_frames(out, 10).value(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.value);
  }
}

TEST(WavSource, RefusedFilesGiveTheirTexts) {
  const Bytes fmt16 = chunk("fmt ", fmt_body(1, 1, 8000, 16));
  std::vector<Bytes> sixty_four;  // 63 other chunks, then the data chunk
  sixty_four.push_back(fmt16);
  for (int i = 0; i < 62; ++i) sixty_four.push_back(chunk("junk", {1, 2}));
  // The fmt chunk and 62 junk chunks put data in 64th place, where it is still found. One more
  // empty chunk makes it the 65th, and the file is then refused as having no data chunk.
  auto with_data_at = [&](bool one_more) {
    auto chunks = sixty_four;
    if (one_more) chunks.push_back(chunk("junk", {}));
    chunks.push_back(chunk("data", {0, 0}));
    return wav(chunks);
  };
  Bytes not_wave = wav({fmt16});
  // Offset 8 is the form type, just after the magic and the outer size.
  std::memcpy(not_wave.data() + 8, "AVI ", 4);
  // Some texts name a consequence and not the direct cause. A 14-byte fmt chunk does not count as
  // one, so its file reports data before fmt. A LIST chunk that claims 4000 bytes leads past the
  // end of the file, so no data chunk is found. The extensible fmt of 24 bytes ends before the
  // sub-format tag and is reported under 0xfffe itself.
  const std::pair<Bytes, std::string> cases[] = {
      {bytes_of("RIFF\x04\0\0\0WAV"), "corrupt: WAV: short header"},
      {not_wave, "corrupt: WAV: not RIFF/WAVE"},
      {wav({chunk("data", {0, 0}), fmt16}), "corrupt: WAV: data before fmt"},
      {wav({chunk("fmt ", Bytes(14, 0)), chunk("data", {0, 0})}), "corrupt: WAV: data before fmt"},
      {wav({fmt16}), "corrupt: WAV: no data chunk"},
      {wav({fmt16, chunk("LIST", Bytes(4, 0), 4000)}), "corrupt: WAV: no data chunk"},
      {with_data_at(true), "corrupt: WAV: no data chunk"},
      {with_data_at(false), "ok"},
      {wav({chunk("fmt ", fmt_body(2, 1, 8000, 4)), chunk("data", {0})}), "unsupported: WAV: format 0x2, 4 bit"},
      {wav({chunk("fmt ", fmt_body(0xFFFE, 1, 8000, 24, 24, 1)), chunk("data", {0, 0, 0})}),
       "unsupported: WAV: format 0xfffe, 24 bit"},
      {wav({chunk("fmt ", fmt_body(1, 0, 8000, 16)), chunk("data", {0, 0})}), "corrupt: WAV: 0 channels at 8000 Hz"},
      {wav({chunk("fmt ", fmt_body(1, 65, 8000, 16)), chunk("data", {0, 0})}), "corrupt: WAV: 65 channels at 8000 Hz"},
      {wav({chunk("fmt ", fmt_body(1, 1, 0, 16)), chunk("data", {0, 0})}), "corrupt: WAV: 1 channels at 0 Hz"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(error_of(open_bytes(bytes)), want);
}

TEST(WavSource, ExtensibleFormatTakesTheSubFormatTag) {
  // Twelve data bytes at two channels of three bytes each make 2 frames.
  auto src = open_bytes(wav({chunk("fmt ", fmt_body(0xFFFE, 2, 96000, 24, 40, 1)), chunk("data", Bytes(12, 0))}));
  ASSERT_TRUE(src) << error_of(src);
  EXPECT_EQ(src->format(), SampleFormat::I24);
  EXPECT_EQ(src->total_frames(), 2u);
  EXPECT_EQ(src->sample_rate(), 96000.0);
}

TEST(WavSource, DataLengthIsWhatTheFileHolds) {
  // Declared 1000 bytes, 7 present: 3 whole stereo 8-bit frames... of 2 bytes each.
  Bytes file = wav({chunk("fmt ", fmt_body(1, 2, 8000, 8)), chunk("data", {})});
  // With an empty data body the last four bytes of the file are that chunk's size field, so this
  // patches the claim before the samples are appended. The outer size is left at its old value as
  // well, so the frame count has to come from the bytes present: 7 / 2 gives 3, and the odd byte
  // is dropped.
  set_u32(file, file.size() - 4, 1000, true);
  append(file, Bytes(7, 0x80));
  auto src = open_bytes(file);
  ASSERT_TRUE(src) << error_of(src);
  EXPECT_EQ(src->total_frames(), 3u);

  // An odd chunk is followed by a pad byte.
  auto padded =
      open_bytes(wav({chunk("junk", {1, 2, 3}), chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", Bytes(4, 0))}));
  // A reader that skipped just the three declared junk bytes would look for the fmt chunk one byte
  // too early.
  ASSERT_TRUE(padded) << error_of(padded);
  EXPECT_EQ(padded->total_frames(), 2u);
}

TEST(WavSource, Rf64TakesTheDataSizeFromDs64) {
  Bytes ds64;
  put_u32(ds64, 0, true);
  put_u32(ds64, 0, true);
  // The data size is a 64-bit field after the 64-bit outer size. Six is less than the ten bytes
  // present, so the 3 frames expected below can come from this field but not from the file's
  // length, which would give 5.
  put_u32(ds64, 6, true);  // data size, low word
  put_u32(ds64, 0, true);
  ds64.resize(28, 0);
  const Bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
  const Bytes data = chunk("data", Bytes(10, 0), 0xFFFFFFFFu);
  auto with = open_bytes(wav({chunk("ds64", ds64), fmt, data}, "RF64"));
  ASSERT_TRUE(with) << error_of(with);
  EXPECT_EQ(with->total_frames(), 3u);
  auto without = open_bytes(wav({fmt, data}, "RF64"));
  ASSERT_TRUE(without) << error_of(without);
  // 0xFFFFFFFF in an RF64 file refers to ds64; with no such chunk the source still opens, but with
  // no frames.
  EXPECT_EQ(without->total_frames(), 0u);
  // In a RIFF file the same size is only clamped to the file.
  auto riff = open_bytes(wav({fmt, data}));
  ASSERT_TRUE(riff) << error_of(riff);
  EXPECT_EQ(riff->total_frames(), 5u);
}

TEST(WavSource, ReadsAndSeeksByFrames) {
  auto src = open_bytes(pcm16(2, 44100, 150));
  ASSERT_TRUE(src) << error_of(src);
  // The old contents show that a read replaces the vector: 100 stereo frames leave 200 values, not
  // 203.
  std::vector<float> out{1, 2, 3};
  EXPECT_EQ(src->read_frames(out, 100).value(), 100u);
  EXPECT_EQ(out.size(), 200u);
  EXPECT_EQ(out[0], static_cast<float>(static_cast<std::int16_t>(0x0100)) / 32768.0f);
  EXPECT_EQ(src->read_frames(out, 100).value(), 50u);
  EXPECT_EQ(out.size(), 100u);
  src->seek_frame(10);
  EXPECT_EQ(src->read_frames(out, 1).value(), 1u);
  // Frame 10 starts at data byte 40, which is 0x28, and the next byte is 0x29, so the
  // little-endian sample is 0x2928.
  EXPECT_EQ(out[0], static_cast<float>(static_cast<std::int16_t>(0x2928)) / 32768.0f);
  // A seek past the end stops at the frame count, and a read from there succeeds with zero frames
  // and an emptied vector.
  src->seek_frame(1'000'000);
  EXPECT_EQ(src->position(), 150u);
  EXPECT_EQ(src->read_frames(out, 10).value(), 0u);
  EXPECT_TRUE(out.empty());

  auto empty = open_bytes(wav({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", {})}));
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(empty->total_frames(), 0u);
  EXPECT_EQ(empty->read_frames(out, 10).value(), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(WavSource, AFailedReadKeepsThePosition) {
  std::shared_ptr<MemoryFile::Control> control;
  auto src = open_bytes(pcm16(1, 8000, 20), &control);
  ASSERT_TRUE(src) << error_of(src);
  // Set after the open, which has to read the header first.
  control->fail_errno = EIO;
  std::vector<float> out{1};
  auto read = src->read_frames(out, 5);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ThumbError::Kind::Io));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(src->position(), 0u);
  // The errno must be cleared first, because MemoryFile checks it before the shortened length.
  control->fail_errno = 0;
  // Fifty bytes leave 6 after the 44 of headers, which is 3 mono frames. Reading 20 fails without
  // moving the position, so the 2-frame read that follows starts at frame 0 and fits.
  control->truncate_to = 50;  // the file shrank after open
  EXPECT_FALSE(src->read_frames(out, 20));
  EXPECT_EQ(src->position(), 0u);
  EXPECT_EQ(src->read_frames(out, 2).value(), 2u);
}

TEST(AudioSource, OnlyWavNamesReachTheWavReader) {
  TempDir tmp;
  const std::string good(reinterpret_cast<const char*>(pcm16(1, 8000, 8).data()), pcm16(1, 8000, 8).size());
  // The same valid WAV bytes are stored under each name, so the name alone decides the result.
  // Case is ignored, and ".wav" is a bare file name with no extension.
  const std::pair<std::string, std::string> cases[] = {
      {"SONG.WAV", "ok"},
      {"a.b.wav", "ok"},
      {".wav", "unsupported: this audio format needs macOS for now"},
      {"song.mp3", "unsupported: this audio format needs macOS for now"},
      {"song", "unsupported: this audio format needs macOS for now"},
      {"song.wavx", "unsupported: this audio format needs macOS for now"},
  };
  for (const auto& [name, want] : cases) {
    write_file(tmp / name, good);
    auto src = open_audio_source(tmp / name);
    EXPECT_EQ(src ? std::string("ok") : src.error().display(), want) << name;
  }
  write_file(tmp / "empty.wav", "");
  EXPECT_EQ(open_audio_source(tmp / "empty.wav").error().display(), "corrupt: empty audio file");
  // A directory gets the same text as an empty file, while a missing path is reported as an I/O
  // error.
  std::filesystem::create_directories(tmp / "dir.wav");
  EXPECT_EQ(open_audio_source(tmp / "dir.wav").error().display(), "corrupt: empty audio file");
  EXPECT_TRUE(open_audio_source(tmp / "missing.wav").error().is(ThumbError::Kind::Io));
}

TEST(AudioSource, ADeclinedWavIsUnsupportedAndSaysWhyInADiagnostic) {
  TempDir tmp;
  const Bytes adpcm = wav({chunk("fmt ", fmt_body(2, 1, 8000, 4)), chunk("data", {0, 0})});
  write_file(tmp / "a.wav", std::string(adpcm.begin(), adpcm.end()));
  std::mutex m;
  std::vector<std::string> seen;
  // The receiver captures locals of this test by reference, so the old one goes back before the
  // first ASSERT, which could return early and leave the new one installed.
  auto old = diag::set_receiver([&](const diag::Line& line) {
    std::lock_guard lock(m);
    if (line.level == diag::Level::Debug) seen.push_back(diag::said(line));
  });
  auto src = open_audio_source(tmp / "a.wav");
  diag::set_receiver(old);
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().display(), "unsupported: this audio format needs macOS for now");
  // The caller sees the general text; the WAV reader's own reason appears just in this one Debug
  // line.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("own WAV reader declined, using the OS decoder"), std::string::npos);
  EXPECT_NE(seen[0].find("WAV: format 0x2, 4 bit"), std::string::npos);
}

TEST(AudioProbe, DurationFromFramesAndRate) {
  TempDir tmp;
  // One frame at 3 Hz lasts 333.3 ms and is reported as 333. A file without frames has no
  // duration, as opposed to a duration of 0.
  const std::tuple<std::uint32_t, std::size_t, std::optional<std::int64_t>> cases[] = {
      {48000, 48000, 1000}, {3, 1, 333}, {2, 1, 500}, {8000, 0, std::nullopt}};
  for (const auto& [rate, frames, want] : cases) {
    const Bytes file = pcm16(1, rate, frames);
    write_file(tmp / "a.wav", std::string(file.begin(), file.end()));
    auto p = probe_media_info(tmp / "a.wav", {});
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->duration_ms, want) << rate << " Hz, " << frames << " frames";
    // The size is the same for each rate and length in the table.
    EXPECT_EQ(p->width, 280u);
    EXPECT_EQ(p->height, 140u);
    EXPECT_FALSE(p->camera);
    EXPECT_FALSE(p->frame_count);
  }
  // The quotient is too large even for a double, so the result is held at the largest 64-bit
  // value. A rate of zero or NaN gives no duration at all.
  EXPECT_EQ(audio_duration_ms(1e-300, ~std::uint64_t{0}), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(audio_duration_ms(0.0, 10), std::nullopt);
  EXPECT_EQ(audio_duration_ms(std::nan(""), 10), std::nullopt);
  write_file(tmp / "a.mp3", "ID3 not really");
  EXPECT_EQ(probe_media_info(tmp / "a.mp3", {}).error().display(),
            "unsupported: this audio format needs macOS for now");
}

// Uses the shared corpus and exiftool: rate, channels and duration agree.
TEST(AudioCorpus, WavFactsMatchExiftool) {
  auto dir = corpus_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "audio")) GTEST_SKIP() << "no corpus";
  if (!have_exiftool()) GTEST_SKIP() << "no exiftool";
  int compared = 0;
  for (const auto& file : corpus_files(*dir / "audio")) {
    SCOPED_TRACE(file.filename().string());
    const auto tool = exiftool_json(file);
    auto src = open_wav_source(file);
    if (!src) {
      // Only formats outside the table are declined (A-law here).
      ASSERT_TRUE(tool.is_object());
      EXPECT_TRUE(src.error().is(ThumbError::Kind::Unsupported)) << src.error().display();
      // The default of 1, the PCM tag, makes a missing Encoding fail here too, so a declined file
      // must be positively known as something other than PCM. The object check above has to come
      // first, since value() throws on other JSON types.
      EXPECT_NE(tool.value("Encoding", 1), 1);
      continue;
    }
    // Files for which exiftool gives no sample rate are neither checked nor counted.
    if (!tool.is_object() || !tool.contains("SampleRate")) continue;
    EXPECT_EQ(src->sample_rate(), json_number(tool["SampleRate"]));
    EXPECT_EQ(src->channel_count(), static_cast<std::uint32_t>(json_number(tool["NumChannels"])));
    if (tool.contains("Duration")) {
      // exiftool divides the whole file's size by the byte rate, so it counts the
      // header and any chunks after the samples as sound too: its figure is
      // longer by at most those bytes. Ours counts the whole frames the file holds.
      const double byte_rate = src->sample_rate() * src->channel_count() * sample_bytes(src->format());
      const double ours = static_cast<double>(src->total_frames()) / src->sample_rate();
      const double theirs = json_number(tool["Duration"]);
      const double sound =
          static_cast<double>(src->total_frames()) * src->channel_count() * sample_bytes(src->format());
      // Seconds that the non-sample bytes would last if played: 44 header bytes of a mono 16-bit
      // file at 8000 Hz are 44 / 16000 = 0.00275 s.
      const double header = (static_cast<double>(std::filesystem::file_size(file)) - sound) / byte_rate;
      EXPECT_LE(ours, theirs + 1e-9);
      // The extra frame allows for a partial one at the end, which our count drops; 1e-9 covers
      // floating-point rounding.
      EXPECT_LE(theirs - ours, header + 1.0 / src->sample_rate() + 1e-9);
    }
    ++compared;
  }
  // Without this the test would pass even if each file had been declined or skipped.
  EXPECT_GT(compared, 5);
}
