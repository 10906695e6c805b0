/*
 * Connects the desktop's media decoder to this library's own image, sound and error types. A video
 * poster passes file checks, takes a decode slot sized by an estimate, and is checked for
 * completeness before it is copied out. Sound is wrapped in an AudioSource that forwards to the
 * decoder's stream. Decoder failures on both ways are translated by media_error, so callers see
 * the same kinds of error as from the other readers.
 */
#include "decode/media/os_media.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/media/video_facts.hpp"

namespace marlun::decode {

namespace {

constexpr std::string_view kNoVideoDecoder = "video thumbnails need macOS for now";
constexpr std::string_view kNoAudioDecoder = "this audio format needs macOS for now";

ThumbError media_error(const platform::MediaDecodeError& e, std::string_view prefix, std::string_view unsupported) {
  using Kind = platform::MediaDecodeError::Kind;
  switch (e.kind) {
    case Kind::NoDecoder:
      return ThumbError::unsupported(std::string(unsupported));
    case Kind::Io:
      // An error number of 0 means that the system gave none, so the decoder's message is carried
      // instead.
      return ThumbError::io(e.os_errno != 0 ? IoError::from_errno(e.os_errno) : IoError::other(e.message));
    case Kind::Failed:
    case Kind::TimedOut:
      // Failures and timeouts share the decode error below, the prefix telling video from sound:
      // "video: " followed by the decoder's message.
      break;
  }
  return ThumbError::decode(std::string(prefix) + e.message);
}

// The decoder's memory by the size the container states; unknown counts as large.
std::uint64_t expected_frame_bytes(const std::filesystem::path& path, const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  // One byte above the limit, so that it counts as large. A failed open is not reported here; the
  // decoder is still tried and gives its own error.
  if (!reader) return kLargeDecodeBytes + 1;
  const auto facts = read_video_facts(*reader);
  if (!facts || !facts->width || !facts->height || *facts->width == 0 || *facts->height == 0)
    return kLargeDecodeBytes + 1;
  return video_poster_estimate(*facts->width, *facts->height);
}

// Seeks cannot fail for the card; a failed one shows at the next read.
class DecodedAudioSource final : public AudioSource {
 public:
  explicit DecodedAudioSource(std::unique_ptr<platform::DecodedAudio> audio) : audio_(std::move(audio)) {}

  double sample_rate() const override { return audio_->sample_rate(); }
  std::uint32_t channel_count() const override { return audio_->channels(); }
  std::uint64_t total_frames() const override { return audio_->total_frames(); }

  ThumbResult<std::uint64_t> read_frames(std::vector<float>& out, std::uint64_t max_frames) override {
    out.clear();
    // Reports a failed seek once and clears it, so the next read goes to the decoder again. `out`
    // is already empty by then, as a failed read requires.
    if (seek_failure_) return thumb_fail(*std::exchange(seek_failure_, std::nullopt));
    auto read = audio_->read(out, max_frames);
    if (!read) {
      // The decoder may have added samples before it failed, and a failed read must leave `out`
      // empty.
      out.clear();
      return thumb_fail(media_error(read.error(), "audio: ", kNoAudioDecoder));
    }
    return *read;
  }

  void seek_frame(std::uint64_t frame) override {
    if (auto moved = audio_->seek(frame); !moved)
      seek_failure_ = media_error(moved.error(), "audio: ", kNoAudioDecoder);
  }

 private:
  std::unique_ptr<platform::DecodedAudio> audio_;
  std::optional<ThumbError> seek_failure_;
};

}  // namespace

std::uint64_t video_poster_estimate(std::uint32_t width, std::uint32_t height) {
  // One factor is widened first; in 32 bits, 65536x65536 would wrap to 0.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // H.264's and HEVC's level 5.1 let a stream keep 184,320 macroblocks of
  // 4:2:0 pictures (384 bytes each) for reference; below that, 16 pictures.
  constexpr std::uint64_t kMostReferenceBytes = 184'320ull * 384;
  // A 4:2:0 picture takes 3/2 bytes a pixel. For 1920x1080, 16 pictures make 49,766,400 bytes,
  // below the cap of 70,778,880; 3840x2160 would need 199,065,600 and is capped.
  const std::uint64_t references = std::min(pixels * 3 / 2 * 16, kMostReferenceBytes);
  constexpr std::uint64_t kPipelineBytes = 8ull * 1024 * 1024;
  // Twelve bytes a pixel are three RGBA copies. 1920x1080 comes to 24,883,200 + 49,766,400 +
  // 8,388,608 = 83,038,208 bytes.
  return pixels * 12 + references + kPipelineBytes;
}

ThumbResult<Rgba8Image> decode_video_poster(const std::filesystem::path& path, const DecodeEnv& env) {
  if (!env.media) return thumb_fail(ThumbError::unsupported(std::string(kNoVideoDecoder)));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return thumb_fail(ThumbError::corrupt("empty video file"));
  // Must be taken before the decoder starts. As a local it lives until the return, so it covers
  // the copy of the pixels too.
  LargeDecodeSlot slot(expected_frame_bytes(path, env));
  auto frame = env.media->poster_frame(path);
  if (!frame) return thumb_fail(media_error(frame.error(), "video: ", kNoVideoDecoder));
  // The buffer must match the stated size exactly, four bytes a pixel: 640x360 needs 921,600.
  // Otherwise the image's sides would not agree with its pixels.
  if (frame->rgba.size() != std::size_t(frame->width) * frame->height * 4)
    return thumb_fail(ThumbError::decode("video: the decoder gave a short picture"));
  Rgba8Image image{frame->width, frame->height, PixelBuffer(frame->rgba.begin(), frame->rgba.end())};
  return image;
}

ThumbResult<std::unique_ptr<AudioSource>> open_decoded_audio(const std::filesystem::path& path,
                                                             const platform::MediaDecoder& decoder) {
  auto audio = decoder.open_audio(path);
  if (!audio) return thumb_fail(media_error(audio.error(), "audio: ", kNoAudioDecoder));
  return std::make_unique<DecodedAudioSource>(std::move(*audio));
}

}  // namespace marlun::decode
