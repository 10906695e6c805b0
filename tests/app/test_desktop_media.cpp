// The program's services hand the desktop's decoders of video and sound to
// the renderer behind the thumb and preview schemes and to the item readers
// that the scan and the inspector use.

#include <gtest/gtest.h>

#include "app/assembly/assembly.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/schemes/thumbnail_service.hpp"
#include "platform/os/media_decoder.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using testing::TempDir;

// A grey picture of 640 x 480 and two seconds of silence at 8 kHz.
class GreyAndSilence final : public platform::MediaDecoder {
 public:
  // The path is ignored and each byte is 128, alpha included, so the picture does not depend on
  // what the test's file holds.
  platform::MediaResult<platform::VideoFrame> poster_frame(const std::filesystem::path&) const override {
    return platform::VideoFrame{640, 480, std::vector<std::uint8_t>(640 * 480 * 4, 128)};
  }
  platform::MediaResult<std::unique_ptr<platform::DecodedAudio>> open_audio(
      const std::filesystem::path&) const override {
    struct Silence final : platform::DecodedAudio {
      // Frames not read yet. With one channel a frame is one float, so read() can size its buffer
      // by the frame count alone.
      std::uint64_t left = 16000;
      double sample_rate() const override { return 8000; }
      std::uint32_t channels() const override { return 1; }
      std::uint64_t total_frames() const override { return 16000; }
      platform::MediaResult<std::uint64_t> read(std::vector<float>& out, std::uint64_t max_frames) override {
        // Taking no more than is left makes the end show as a read of 0 frames with an empty
        // buffer.
        const std::uint64_t n = std::min(max_frames, left);
        out.assign(n, 0.0f);
        left -= n;
        return n;
      }
      platform::MediaResult<void> seek(std::uint64_t frame) override {
        // The clamp to 16000 keeps the unsigned subtraction from wrapping: frame 4000 leaves 12000
        // to read, frame 20000 leaves 0.
        left = 16000 - std::min<std::uint64_t>(frame, 16000);
        return {};
      }
    };
    return std::make_unique<Silence>();
  }
};

TEST(DesktopMedia, TheProgramsServicesCarryTheDesktopDecoders) {
  Threads threads;
  EXPECT_TRUE(desktop_services(threads).media_decoder);

  TempDir dir;
  // Sixty-four x bytes are no real clip or tone, so the sizes and the duration below cannot come
  // from decoding them.
  testing::write_file(dir / "clip.mp4", std::string(64, 'x'));
  testing::write_file(dir / "tone.mp3", std::string(64, 'x'));
  Services services;
  services.media_decoder = std::make_shared<GreyAndSilence>();
  install_media_readers(services);
  install_thumbnail_service(services, threads);

  auto poster = preview_renderer_of(services, threads)(dir / "clip.mp4", 256, decode::RenderMode::Thumbnail);
  ASSERT_TRUE(poster) << poster.error().display();
  // 640 x 480 fitted into 256 keeps its shape: 480 * 256 / 640 = 192.
  EXPECT_EQ(poster->width, 256u);
  EXPECT_EQ(poster->height, 192u);
  auto card = preview_renderer_of(services, threads)(dir / "tone.mp3", 256, decode::RenderMode::Preview);
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->width, 256u);

  auto facts = services.media_readers->probe_media_info(dir / "tone.mp3");
  ASSERT_TRUE(facts) << facts.error();
  // 16000 frames at 8000 a second make 2 s.
  EXPECT_EQ(facts->duration_ms, 2000);
}

}  // namespace
}  // namespace marlun::app
