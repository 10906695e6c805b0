// Video posters and compressed sound through a stand-in for the desktop's
// decoders: thumbnails, previews and pixels of a video, the waveform card and
// the duration of an MP3 equal to those of the same samples in a WAV file, the
// large-decode gate by the movie's stated size, and the decoders' failures in
// the texts the rest of the program shows.

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>

#include <gtest/gtest.h>

#include "decode/io/large_decode_gate.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/media/audio_source.hpp"
#include "decode/media/media_probe.hpp"
#include "decode/media/os_media.hpp"
#include "decode/thumbs/media_cards.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

using platform::MediaDecodeError;
using platform::MediaResult;
using testing::Bytes;
using testing::TempDir;
using Fault = MediaDecodeError::Kind;

// Serves one picture and one sound, or the errors it is given, and notes what it saw.
class StandInDecoder final : public platform::MediaDecoder {
 public:
  // Starts out as an error, so a test that wants a picture has to set one.
  MediaResult<platform::VideoFrame> frame = std::unexpected(MediaDecodeError{});
  std::uint32_t channels = 1;
  double rate = 8000;
  std::vector<float> samples;  // interleaved
  std::optional<MediaDecodeError> open_error, seek_error;
  // The decoder interface is const, so whatever its calls record has to be mutable.
  mutable int posters = 0, opens = 0;
  // Starts at a value no case expects, so a poster that was never asked for cannot pass as "gate
  // not held", which is 0.
  mutable unsigned gate_during_poster = 99;
  mutable std::uint64_t gate_bytes_during_poster = 0;

  MediaResult<platform::VideoFrame> poster_frame(const std::filesystem::path&) const override {
    ++posters;
    // The gate must be read inside the call: the slot is given back by the time
    // decode_video_poster returns, and a look from the test afterwards sees 0.
    gate_during_poster = large_decode_gate().held();
    gate_bytes_during_poster = large_decode_gate().figures().bytes;
    return frame;
  }

  MediaResult<std::unique_ptr<platform::DecodedAudio>> open_audio(const std::filesystem::path&) const override {
    ++opens;
    if (open_error) return std::unexpected(*open_error);
    // The sound refers back to this decoder instead of copying the samples, so the decoder must
    // outlive it, and a later change to samples shows in sounds already open.
    return std::make_unique<Sound>(*this);
  }

 private:
  struct Sound final : platform::DecodedAudio {
    explicit Sound(const StandInDecoder& d) : d(d) {}
    const StandInDecoder& d;
    std::uint64_t at = 0;
    double sample_rate() const override { return d.rate; }
    std::uint32_t channels() const override { return d.channels; }
    // Samples are interleaved, so frames are samples divided by channels; channels must not be 0.
    std::uint64_t total_frames() const override { return d.samples.size() / d.channels; }
    MediaResult<std::uint64_t> read(std::vector<float>& out, std::uint64_t max_frames) override {
      out.clear();
      // at never exceeds the total, so the subtraction cannot wrap. At the end n is 0, and the
      // read gives an empty buffer and no error.
      const std::uint64_t n = std::min(max_frames, total_frames() - at);
      // Frame positions become sample positions through the channel count: 10 stereo frames from
      // frame 5 are samples 10 to 29.
      out.assign(d.samples.begin() + std::ptrdiff_t(at * d.channels),
                 d.samples.begin() + std::ptrdiff_t((at + n) * d.channels));
      at += n;
      return n;
    }
    MediaResult<void> seek(std::uint64_t frame) override {
      // A failing seek leaves the position alone, so reads afterwards go on from where they were.
      if (d.seek_error) return std::unexpected(*d.seek_error);
      at = std::min(frame, total_frames());
      return {};
    }
  };
};

// The byte count always fits the size given, w × h × 4 with full alpha. The test of a short
// picture breaks that afterwards by changing the height.
platform::VideoFrame solid_video_frame(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  platform::VideoFrame f{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) f.rgba.insert(f.rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
  return f;
}

// The tests keep their own pointer to the decoder, so they can read its counters and change its
// answers after the environment is built.
DecodeEnv env_with_decoder(std::shared_ptr<StandInDecoder> d) { return DecodeEnv{nullptr, 1, std::move(d)}; }

void be32(Bytes& b, std::uint32_t v) { testing::put_u32(b, v, false); }
Bytes mp4_box(std::string_view type, const Bytes& payload) {
  Bytes b;
  // A box's size field counts its own 8-byte header, so an empty payload still gives 8.
  be32(b, static_cast<std::uint32_t>(payload.size() + 8));
  testing::append(b, type);
  testing::append(b, payload);
  return b;
}

// A movie header and one video track of the given display size, no samples.
Bytes movie_of_size(std::uint32_t w, std::uint32_t h) {
  // Version 0 layout: 12 bytes of version, flags and times, then the time scale 1000 and the
  // duration 2000, which is two seconds. The payload is padded to the fixed 100 bytes.
  Bytes mvhd(12, 0);
  be32(mvhd, 1000);
  be32(mvhd, 2000);
  mvhd.resize(100, 0);
  // The 40 zero bytes stand for everything before the matrix. The nine matrix values are the
  // identity, 0x10000 being 1.0 in 16.16 and 0x40000000 being 1.0 in 2.30, so the track is neither
  // turned nor scaled.
  Bytes tkhd(40, 0);
  for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) be32(tkhd, v);
  // Width and height are 16.16 fixed point: 1920 is stored as 0x07800000. Values from 65536 up
  // would lose their top bits.
  be32(tkhd, w << 16);
  be32(tkhd, h << 16);
  // The handler type follows 8 bytes of version, flags and a reserved field. "vide" is what marks
  // the track as video.
  Bytes hdlr(8, 0);
  testing::append(hdlr, "vide");
  hdlr.resize(24, 0);
  // The nesting is moov holding mvhd and trak, and trak holding tkhd and mdia with its hdlr. With
  // no samples in the file, the stated size is all there is to learn from it.
  Bytes trak = mp4_box("tkhd", tkhd);
  testing::append(trak, mp4_box("mdia", mp4_box("hdlr", hdlr)));
  Bytes moov = mp4_box("mvhd", mvhd);
  testing::append(moov, mp4_box("trak", trak));
  Bytes out = mp4_box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0, 'i', 's', 'o', 'm'});
  testing::append(out, mp4_box("moov", moov));
  return out;
}

// A template because the tests pass results of several value types; it needs only a truth value
// and error().display().
std::string shown_result(const auto& result) { return result ? std::string("ok") : result.error().display(); }

TEST(OsVideoPoster, ThumbnailsPreviewsAndPixelsComeFromTheDecodersPicture) {
  TempDir dir;
  const auto path = dir / "clip.MOV";
  testing::write_bytes(path, movie_of_size(640, 480));
  auto decoder = std::make_shared<StandInDecoder>();
  decoder->frame = solid_video_frame(640, 480, {200, 40, 20});
  const DecodeEnv env = env_with_decoder(decoder);

  auto thumb = render_preview_image(path, 256, RenderMode::Thumbnail, env);
  ASSERT_TRUE(thumb) << thumb.error().display();
  EXPECT_EQ(thumb->width, 256u);
  EXPECT_EQ(thumb->height, 192u);
  EXPECT_FALSE(thumb->is_source_file);
  auto back = decode_jpeg_scaled(thumb->jpeg, 256, 1u, false, false);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->width, 256u);
  // JPEG is lossy, so the colour is compared within 6 levels. The analysis pixels below do not
  // pass through a JPEG here and must match exactly.
  EXPECT_NEAR(back->pixels[0], 200, 6);
  EXPECT_NEAR(back->pixels[1], 40, 6);

  // Never enlarged.
  auto preview = render_preview_image(path, 2560, RenderMode::Preview, env);
  ASSERT_TRUE(preview) << preview.error().display();
  EXPECT_EQ(preview->width, 640u);
  EXPECT_EQ(preview->height, 480u);

  auto pixels = decode_rgb_for_analysis(path, 100, env);
  ASSERT_TRUE(pixels) << pixels.error().display();
  EXPECT_EQ(pixels->width, 100u);
  EXPECT_EQ(pixels->height, 75u);
  EXPECT_EQ(pixels->pixels[0], 200);
  // One poster for each of the three calls: none of them reuses an earlier picture.
  EXPECT_EQ(decoder->posters, 3);
}

TEST(OsVideoPoster, TheDecodersFailuresBecomeTheProgramsTexts) {
  TempDir dir;
  const auto video = dir / "clip.mp4";
  const auto sound = dir / "song.mp3";
  testing::write_bytes(video, movie_of_size(64, 48));
  // The bytes are no MP3 at all; they only have to be there, since an empty file is refused before
  // the decoder is asked.
  testing::write_bytes(sound, Bytes(100, 0x55));
  // NoDecoder drops the decoder's message for the program's own text. Failed and TimedOut keep it
  // behind "video:" or "audio:". An Io error with an error number shows the system's text, so
  // "gone" disappears, and with number 0 it falls back to the message.
  struct Case {
    MediaDecodeError error;
    std::string video, sound;
  } cases[] = {
      {{Fault::NoDecoder, "no decoder for H.265", 0},
       "unsupported: video thumbnails need macOS for now",
       "unsupported: this audio format needs macOS for now"},
      {{Fault::Failed, "no video stream", 0}, "decode: video: no video stream", "decode: audio: no video stream"},
      {{Fault::TimedOut, "no answer from the decoder within 300 ms", 0},
       "decode: video: no answer from the decoder within 300 ms",
       "decode: audio: no answer from the decoder within 300 ms"},
      {{
           Fault::Io,
           "gone",
           ENOENT,
       },
       "io: No such file or directory (os error 2)",
       "io: No such file or directory (os error 2)"},
      {{Fault::Io, "Could not open resource for reading.", 0},
       "io: Could not open resource for reading.",
       "io: Could not open resource for reading."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    auto decoder = std::make_shared<StandInDecoder>();
    // The same error is set for pictures and for sound, so one decoder serves all three calls
    // below.
    decoder->frame = std::unexpected(c.error);
    decoder->open_error = c.error;
    const DecodeEnv env = env_with_decoder(decoder);
    EXPECT_EQ(shown_result(render_preview_image(video, 256, RenderMode::Thumbnail, env)), c.video);
    EXPECT_EQ(shown_result(render_preview_image(sound, 256, RenderMode::Thumbnail, env)), c.sound);
    EXPECT_EQ(shown_result(probe_media_info(sound, env)), c.sound);
  }
}

TEST(OsVideoPoster, WhatIsNoFileNeverReachesTheDecoder) {
  TempDir dir;
  testing::write_bytes(dir / "empty.mp4", {});
  // Opening a pipe for reading waits until someone writes to it, so the file's type has to be
  // looked at before any open; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
  auto decoder = std::make_shared<StandInDecoder>();
  decoder->frame = solid_video_frame(8, 8, {1, 2, 3});
  const DecodeEnv env = env_with_decoder(decoder);
  EXPECT_EQ(shown_result(decode_video_poster(dir / "empty.mp4", env)), "corrupt: empty video file");
  EXPECT_EQ(shown_result(decode_video_poster(dir / "pipe.mov", env)), "corrupt: empty video file");
  EXPECT_EQ(shown_result(decode_video_poster(dir / "missing.mp4", env)), "io: No such file or directory (os error 2)");
  EXPECT_EQ(decoder->posters, 0);
  // Without the desktop's decoders, as before.
  testing::write_bytes(dir / "clip.mp4", movie_of_size(8, 8));
  EXPECT_EQ(shown_result(decode_video_poster(dir / "clip.mp4", DecodeEnv{})),
            "unsupported: video thumbnails need macOS for now");
}

TEST(OsVideoPoster, APictureOfAnotherSizeThanItsBytesIsRefused) {
  TempDir dir;
  testing::write_bytes(dir / "clip.mp4", movie_of_size(8, 8));
  auto decoder = std::make_shared<StandInDecoder>();
  decoder->frame = solid_video_frame(8, 8, {1, 2, 3});
  // The buffer still holds 8 × 8 × 4 = 256 bytes, while 8 × 9 needs 288. Without the check, later
  // steps would read past its end.
  decoder->frame->height = 9;
  EXPECT_EQ(shown_result(decode_video_poster(dir / "clip.mp4", env_with_decoder(decoder))),
            "decode: video: the decoder gave a short picture");
}

// The gate counts the whole pipeline, not the frame it gives: two 1080p
// posters beside a 50-megapixel HEIF held 120 MB the gate never saw.
TEST(OsVideoPoster, BigOrUnknownVideosHoldTheLargeDecodeGateForTheirPipeline) {
  TempDir dir;
  constexpr std::uint64_t MB = 1'000'000;
  // The picture served is 4 × 4 in every case, so the amount counted can only come from the size
  // in the file. Where that size cannot be read, one byte over kLargeDecodeBytes is assumed, which
  // is just enough to need a slot.
  struct Case {
    const char* name;
    Bytes bytes;
    unsigned held;
    std::uint64_t least, most;  // what the slot counts
  } cases[] = {
      {"small.mp4", movie_of_size(640, 360), 0, 0, 0},
      {"hd.mp4", movie_of_size(1920, 1080), 1, 62 * MB, 100 * MB},  // 62 MB measured
      {"big.mov", movie_of_size(4096, 2160), 1, 150 * MB, 200 * MB},
      {"other.mkv", Bytes(64, 0x1A), 1, kLargeDecodeBytes + 1, kLargeDecodeBytes + 1},  // the size is not known here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(dir / c.name, c.bytes);
    // A new decoder for each file, so the values noted for one cannot pass for the next.
    auto decoder = std::make_shared<StandInDecoder>();
    decoder->frame = solid_video_frame(4, 4, {0, 0, 0});
    ASSERT_TRUE(decode_video_poster(dir / c.name, env_with_decoder(decoder)));
    EXPECT_EQ(decoder->gate_during_poster, c.held);
    EXPECT_GE(decoder->gate_bytes_during_poster, c.least);
    EXPECT_LE(decoder->gate_bytes_during_poster, c.most);
    EXPECT_EQ(large_decode_gate().held(), 0u);
  }
  // Reference pictures stop growing at the codecs' level limit.
  EXPECT_LT(video_poster_estimate(7680, 4320) - video_poster_estimate(3840, 2160),
            (7680ull * 4320 - 3840ull * 2160) * 13);
}

// ---- Sound ----

void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// 32-bit float WAV of interleaved samples.
Bytes float_wav_file(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
  Bytes out;
  testing::append(out, "RIFF");
  // 36 is what precedes the samples after the size field: 4 for "WAVE", 8 + 16 for the format
  // chunk and 8 for the data header.
  put_le(out, 36 + samples.size() * 4, 4);
  testing::append(out, "WAVEfmt ");
  put_le(out, 16, 4);
  put_le(out, 3, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  // Widened before multiplying, so a high rate with many channels cannot wrap in 32 bits.
  put_le(out, std::uint64_t(rate) * channels * 4, 4);
  put_le(out, channels * 4u, 2);
  put_le(out, 32, 2);
  testing::append(out, "data");
  put_le(out, samples.size() * 4, 4);
  for (float s : samples) put_le(out, std::bit_cast<std::uint32_t>(s), 4);
  return out;
}

// A stereo sound whose loudness rises and falls; long enough for both ways of
// making the card (streamed for 64 columns, sampled at seek points for 8).
std::vector<float> swelling_sound(std::size_t frames) {
  std::vector<float> s;
  for (std::size_t f = 0; f < frames; ++f) {
    // Half a sine wave over the whole length: near 0 at both ends and 0.9 in the middle, so the
    // columns differ and a shifted read would change the card.
    const float level = 0.9f * std::sin(3.14159f * float(f) / float(frames));
    // The first channel flips sign every 3 or 4 frames at full level and the second stays at half
    // of it, so the first decides the peak of every frame.
    s.push_back(level * ((f % 7) < 3 ? 1.0f : -1.0f));
    s.push_back(level * 0.5f);
  }
  return s;
}

TEST(OsAudio, ACompressedSoundGivesTheCardAndDurationOfTheSameSamplesInAWav) {
  TempDir dir;
  // 300,000 frames lie between 8 × 32768 = 262,144 and 64 × 32768 = 2,097,152, so side 8 probes
  // the sound and side 64 streams it.
  const auto samples = swelling_sound(300'000);
  testing::write_bytes(dir / "same.wav", float_wav_file(2, 8000, samples));
  auto decoder = std::make_shared<StandInDecoder>();
  decoder->channels = 2;
  decoder->samples = samples;
  const DecodeEnv env = env_with_decoder(decoder);
  for (const char* name : {"song.mp3", "song.flac", "song.m4a", "song.aac"}) {
    testing::write_bytes(dir / name, Bytes(10, 1));
    for (std::uint32_t side : {8u, 64u}) {
      SCOPED_TRACE(fmt::format("{} at {}", name, side));
      auto card = render_audio_waveform_card(dir / name, side, env);
      // Drawn without the decoder, so the built-in WAV reader supplies the card to compare with.
      auto wav_card = render_audio_waveform_card(dir / "same.wav", side);
      ASSERT_TRUE(card) << card.error().display();
      ASSERT_TRUE(wav_card) << wav_card.error().display();
      EXPECT_EQ(*card, *wav_card);
    }
    auto probe = probe_media_info(dir / name, env);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->duration_ms, 37500);  // 300,000 frames at 8 kHz
    EXPECT_EQ(probe->width, kAudioCardWidth);
  }
}

TEST(OsAudio, WavFilesTheOwnReaderDeclinesGoToTheDecoderAndTheRestNever) {
  TempDir dir;
  testing::write_bytes(dir / "pcm.wav", float_wav_file(1, 8000, std::vector<float>(800, 0.25f)));
  Bytes alaw = float_wav_file(1, 8000, std::vector<float>(800, 0.25f));
  // The format tag sits at byte 20: 12 bytes of RIFF header, then 8 of the format chunk's own
  // header. Only its low byte changes, from 3 to 6, and the rest of the file stays as written.
  alaw[20] = 6;  // format tag G.711 A-law, which only a decoder reads
  testing::write_bytes(dir / "alaw.wav", alaw);
  auto decoder = std::make_shared<StandInDecoder>();
  // 4000 frames against the 800 in the files, so the frame count tells which reader answered.
  decoder->samples.assign(4000, 0.5f);
  const DecodeEnv env = env_with_decoder(decoder);

  auto own = open_audio_source(dir / "pcm.wav", env);
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)->total_frames(), 800u);
  EXPECT_EQ(decoder->opens, 0);
  auto declined = open_audio_source(dir / "alaw.wav", env);
  ASSERT_TRUE(declined) << declined.error().display();
  EXPECT_EQ((*declined)->total_frames(), 4000u);
  EXPECT_EQ(decoder->opens, 1);
  EXPECT_EQ(shown_result(open_audio_source(dir / "alaw.wav")), "unsupported: this audio format needs macOS for now");
  testing::write_bytes(dir / "empty.mp3", {});
  EXPECT_EQ(shown_result(open_audio_source(dir / "empty.mp3", env)), "corrupt: empty audio file");
  // Still 1: neither the call without a decoder nor the empty file opened anything.
  EXPECT_EQ(decoder->opens, 1);
}

TEST(OsAudio, AFailedSeekShowsAtTheNextRead) {
  TempDir dir;
  testing::write_bytes(dir / "song.mp3", Bytes(10, 1));
  auto decoder = std::make_shared<StandInDecoder>();
  decoder->samples.assign(1000, 0.5f);
  decoder->seek_error = MediaDecodeError{Fault::Failed, "cannot seek in this stream", 0};
  auto source = open_audio_source(dir / "song.mp3", env_with_decoder(decoder));
  ASSERT_TRUE(source);
  (*source)->seek_frame(500);
  // Filled beforehand, so the emptiness checked below shows that a failed read clears the buffer.
  // seek_frame returns nothing, which is why its error has to wait for this read.
  std::vector<float> out{1.0f};
  EXPECT_EQ(shown_result((*source)->read_frames(out, 10)), "decode: audio: cannot seek in this stream");
  EXPECT_TRUE(out.empty());
  // Once told, reading goes on.
  auto again = (*source)->read_frames(out, 10);
  // The error is given once and then dropped, although seek_error is still set, because this read
  // does not seek again.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 10u);
  // A long sound's card seeks: the failure is the card's.
  decoder->samples.assign(70'000, 0.5f);
  EXPECT_EQ(shown_result(render_audio_waveform_card(dir / "song.mp3", 2, env_with_decoder(decoder))),
            "decode: audio: cannot seek in this stream");
}

}  // namespace
}  // namespace marlun::decode
