// The GStreamer decoders on clips that GStreamer's own encoders make here:
// posters of several containers and codecs at their size, colour and turn;
// compressed sounds with their rate, channels, length and level, read forward
// and after a seek; damaged files, pipes and a source that never delivers end
// in a clear error instead of a wait without end. The corpus's videos are read
// when ../shared/corpus is present.

#include "platform/media/gst_media.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/media_clips.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

using namespace std::chrono_literals;
using Kind = MediaDecodeError::Kind;
using testing::TempDir;

std::shared_ptr<const MediaDecoder> gst_decoder() {
  static const auto d = make_gstreamer_media_decoder();
  return d;
}

// The pixel at (x, y) as 0xRRGGBB.
unsigned frame_pixel(const VideoFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.rgba.data() + (std::size_t(y) * f.width + x) * 4;
  return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
}

bool near_rgb(unsigned a, unsigned b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  return true;
}

TEST(GstPoster, EachContainerGivesItsPictureAtItsSize) {
  TempDir dir;
  constexpr unsigned kColour = 0x2040c0;
  for (const auto& clip : testing::kVideoClips) {
    SCOPED_TRACE(clip.name);
    const auto path = dir / clip.name;
    ASSERT_EQ(testing::make_video(path, clip.encoder, 160, 120, kColour), "");
    auto frame = gst_decoder()->poster_frame(path);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->width, 160u);
    EXPECT_EQ(frame->height, 120u);
    ASSERT_EQ(frame->rgba.size(), 160u * 120u * 4u);
    EXPECT_TRUE(near_rgb(frame_pixel(*frame, 80, 60), kColour, 12)) << std::hex << frame_pixel(*frame, 80, 60);
    EXPECT_EQ(frame->rgba[3], 255);
  }
}

// The muxers write no turn; the track header's matrix is set here to a quarter turn.
void turn_quarter(std::string& movie) {
  const std::size_t tkhd = movie.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  const std::size_t matrix = tkhd + 4 + 40;  // after version, flags, times, id, duration, layer, volume
  const std::uint32_t m[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b) movie[matrix + i * 4 + b] = static_cast<char>(m[i] >> (24 - 8 * b));
}

TEST(GstPoster, AQuarterTurnInTheFileComesOutUpright) {
  TempDir dir;
  const auto path = dir / "turned.mov";
  ASSERT_EQ(testing::make_video(path, "jpegenc ! qtmux", 160, 120, 0x808080), "");
  std::string movie = testing::read_file(path);
  turn_quarter(movie);
  testing::write_file(path, movie);
  auto frame = gst_decoder()->poster_frame(path);
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->width, 120u);
  EXPECT_EQ(frame->height, 160u);
}

TEST(GstPoster, AFileWithoutPicturesSaysSo) {
  TempDir dir;
  const auto sound = dir / "tone.m4a";
  ASSERT_EQ(testing::make_audio(sound, "avenc_aac ! mp4mux", 1, 44100, 1), "");
  auto frame = gst_decoder()->poster_frame(sound);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, Kind::Failed);
  EXPECT_EQ(frame.error().message, "no video stream");
}

// Each ends in an error of its own at once; none waits for the time limit.
TEST(GstPoster, DamagedFilesMissingFilesAndPipesFailWithTheirReason) {
  TempDir dir;
  const auto good = dir / "good.mp4";
  ASSERT_EQ(testing::make_video(good, "avenc_mpeg4 ! mp4mux", 160, 120, 0xffffff), "");
  const std::string bytes = testing::read_file(good);
  testing::write_file(dir / "cut.mp4", bytes.substr(0, bytes.size() / 3));
  std::string noise(20000, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  testing::write_file(dir / "noise.mp4", noise);
  testing::write_file(dir / "empty.mp4", "");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);

  // GStreamer's demuxers do not always report a damaged file (one that lost
  // its index may just stop); those end at the limit instead.
  struct Case {
    const char* name;
    Kind kind;
    bool may_stall;
  } cases[] = {
      {"cut.mp4", Kind::Failed, true},   {"noise.mp4", Kind::Failed, true}, {"empty.mp4", Kind::Failed, false},
      {"pipe.mp4", Kind::Failed, false}, {"missing.mp4", Kind::Io, false},
  };
  // Those that must fail at once get a limit a loaded machine cannot reach
  // while starting a pipeline; the ones that may stall keep a short one.
  const auto quick = make_gstreamer_media_decoder({.wait = 2s, .source_uri = {}});
  const auto patient = make_gstreamer_media_decoder({.wait = 15s, .source_uri = {}});
  const auto accepted = [](const MediaDecodeError& e, const Case& c) {
    return e.kind == c.kind || (c.may_stall && e.kind == Kind::TimedOut);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& decoder = c.may_stall ? quick : patient;
    auto frame = decoder->poster_frame(dir / c.name);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(accepted(frame.error(), c)) << frame.error().message;
    EXPECT_FALSE(frame.error().message.empty());
    auto audio = decoder->open_audio(dir / c.name);
    ASSERT_FALSE(audio);
    EXPECT_TRUE(accepted(audio.error(), c)) << audio.error().message;
  }
  EXPECT_EQ(quick->poster_frame(dir / "missing.mp4").error().os_errno, ENOENT);
}

// A source that never delivers a byte: the pipeline never prerolls, and the
// caller gets its thread back after the limit.
TEST(GstPoster, ASourceThatNeverDeliversTimesOut) {
  const auto stalled = make_gstreamer_media_decoder(
      {.wait = 300ms, .source_uri = [](const std::filesystem::path&) { return std::string("appsrc://"); }});
  auto frame = stalled->poster_frame("/nowhere.mp4");
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, Kind::TimedOut);
  EXPECT_EQ(frame.error().message, "no answer from the decoder within 300 ms");
  auto audio = stalled->open_audio("/nowhere.mp3");
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().kind, Kind::TimedOut);
}

struct HeardSound {
  std::uint64_t frames = 0;
  float middle_peak = 0;  // of the middle half; encoders ring at the ends
};

HeardSound read_all_frames(DecodedAudio& audio, std::uint64_t expected_frames = 0) {
  HeardSound h;
  std::vector<float> block;
  for (;;) {
    auto n = audio.read(block, 4096);
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) break;
    EXPECT_EQ(block.size(), *n * audio.channels());
    for (std::uint64_t f = 0; f < *n; ++f) {
      const std::uint64_t at = h.frames + f;
      if (at < expected_frames / 4 || at >= expected_frames * 3 / 4) continue;
      for (std::uint32_t c = 0; c < audio.channels(); ++c)
        h.middle_peak = std::max(h.middle_peak, std::abs(block[f * audio.channels() + c]));
    }
    h.frames += *n;
  }
  return h;
}

TEST(GstAudio, CompressedFormatsGiveTheirRateChannelsLengthAndLevel) {
  TempDir dir;
  constexpr int kSeconds = 2;
  for (const auto& clip : testing::kAudioClips) {
    for (const auto& [rate, channels] : {std::pair{44100, 2}, std::pair{48000, 1}}) {
      SCOPED_TRACE(fmt::format("{} {} Hz {} ch", clip.name, rate, channels));
      const auto path = dir / clip.name;
      ASSERT_EQ(testing::make_audio(path, clip.encoder, kSeconds, rate, channels, 0.5), "");
      auto audio = gst_decoder()->open_audio(path);
      ASSERT_TRUE(audio) << audio.error().message;
      EXPECT_EQ((*audio)->sample_rate(), rate);
      EXPECT_EQ((*audio)->channels(), std::uint32_t(channels));
      const double expected = double(kSeconds) * rate;
      // Encoders add a little silence at the ends (MP3 and AAC frames).
      EXPECT_NEAR(double((*audio)->total_frames()), expected, expected * 0.05);
      const HeardSound heard = read_all_frames(**audio, std::uint64_t(expected));
      EXPECT_NEAR(double(heard.frames), expected, expected * 0.05);
      // avenc_aac's sine comes back some 20 % louder.
      EXPECT_NEAR(heard.middle_peak, 0.5, 0.15);
    }
  }
}

TEST(GstAudio, ASeekReadsOnFromThere) {
  TempDir dir;
  const auto path = dir / "tone.flac";
  ASSERT_EQ(testing::make_audio(path, "flacenc", 4, 44100, 1), "");
  auto audio = gst_decoder()->open_audio(path);
  ASSERT_TRUE(audio) << audio.error().message;
  ASSERT_TRUE((*audio)->seek(3 * 44100));
  const HeardSound rest = read_all_frames(**audio);
  // About the last second, not all four.
  EXPECT_NEAR(double(rest.frames), 44100.0, 44100.0 * 0.1);
  ASSERT_TRUE((*audio)->seek(0));
  EXPECT_NEAR(double(read_all_frames(**audio).frames), 4 * 44100.0, 44100.0 * 0.1);
}

TEST(GstAudio, AFileWithoutSoundSaysSo) {
  TempDir dir;
  const auto path = dir / "silent.mp4";
  ASSERT_EQ(testing::make_video(path, "avenc_mpeg4 ! mp4mux", 64, 48, 0), "");
  auto audio = gst_decoder()->open_audio(path);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().kind, Kind::Failed);
  EXPECT_EQ(audio.error().message, "no audio stream");
}

// GLib's quark table starts as one block made when the library loads; the
// quarks GStreamer registers outgrow it, and GLib lets go of the first block
// on purpose (readers may still hold it). GLib has no frame pointers, so only
// full unwinding shows that the block was made there.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }

// Uses ../shared/corpus (or $MARLUN_CORPUS); skipped without it.
std::filesystem::path media_corpus_dir() {
  if (const char* env = std::getenv("MARLUN_CORPUS")) return env;
  return std::filesystem::path(MARLUN_SOURCE_DIR) / ".." / "shared" / "corpus";
}

TEST(GstCorpus, CameraVideosGivePostersAndStrippedOnesFail) {
  const auto videos = media_corpus_dir() / "video";
  if (!std::filesystem::is_directory(videos)) GTEST_SKIP() << "no corpus at " << videos;
  // Their media data was cut away; the rest are whole. MPG files are no
  // items of a library, and Debian's good plug-ins have no demuxer for them.
  // Android.mp4's last box runs past its end. GStreamer's QuickTime demuxer
  // takes a picture track much shorter than the movie (P1000244's lasts 1/15 s
  // of 5 s) for a preview and skips it.
  const std::vector<std::string> stripped = {"QuickTime.mov", "sony-a7-xavc.MP4", "Android.mp4", "P1000244.MOV"};
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(videos)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".MPG") continue;
    SCOPED_TRACE(name);
    ++seen;
    auto frame = gst_decoder()->poster_frame(entry.path());
    if (std::find(stripped.begin(), stripped.end(), name) != stripped.end()) {
      ASSERT_FALSE(frame);
      EXPECT_NE(frame.error().kind, Kind::TimedOut);
      continue;
    }
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_GT(frame->width, 0u);
    EXPECT_EQ(frame->rgba.size(), std::size_t(frame->width) * frame->height * 4);
    // An iPhone movie of 568 x 320 turned a quarter.
    if (name == "with-gps.mov") {
      EXPECT_LT(frame->width, frame->height);
    }
  }
  EXPECT_GE(seen, 10);
}

}  // namespace
}  // namespace marlun::platform
