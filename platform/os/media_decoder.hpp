#pragma once
// The desktop's own decoders of video and sound, for what the application
// does not read itself: a video's poster frame and the samples of compressed
// audio. The GStreamer implementation lives in platform/media; decoders take
// it from their caller, and without one these formats stay unsupported.
//
// Every call waits a bounded time for the decoder: a file that never yields a
// picture or a sample fails with TimedOut instead of holding the worker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace marlun::platform {

struct MediaDecodeError {
  enum class Kind {
    Io,         // the file could not be opened or read; `os_errno` says why when known
    NoDecoder,  // no decoder on this system takes the format
    Failed,     // the decoder refused the data (damaged, not what its name says, no picture)
    TimedOut,   // the decoder gave nothing within the time limit
  };
  Kind kind = Kind::Failed;
  std::string message;
  int os_errno = 0;
};

template <class T>
using MediaResult = std::expected<T, MediaDecodeError>;

// Square pixels, upright as the file says, 4 bytes per pixel (red, green,
// blue, 255), rows packed top to bottom.
struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A decoded sound, read forward as interleaved 32-bit float samples. One
// caller at a time; it may move between threads.
class DecodedAudio {
 public:
  virtual ~DecodedAudio() = default;
  virtual double sample_rate() const = 0;
  virtual std::uint32_t channels() const = 0;
  // From the container's or the decoder's duration; 0 when neither knows it.
  virtual std::uint64_t total_frames() const = 0;
  // Clears `out`, then appends the samples of at most `max_frames` frames;
  // 0 frames at the end of the sound.
  virtual MediaResult<std::uint64_t> read(std::vector<float>& out, std::uint64_t max_frames) = 0;
  // Goes to about that frame (the nearest point the format can seek to).
  virtual MediaResult<void> seek(std::uint64_t frame) = 0;
};

class MediaDecoder {
 public:
  virtual ~MediaDecoder() = default;
  // A frame a little into the video (the first one when it cannot seek), at
  // the video's own size.
  virtual MediaResult<VideoFrame> poster_frame(const std::filesystem::path& path) const = 0;
  virtual MediaResult<std::unique_ptr<DecodedAudio>> open_audio(const std::filesystem::path& path) const = 0;
};

}  // namespace marlun::platform
