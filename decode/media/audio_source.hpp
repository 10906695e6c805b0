#pragma once
// Sound read as interleaved float samples, for an audio item's duration and
// its card. WAV (RIFF and RF64, PCM and float) is read here; every other
// format goes to the desktop's decoders when the caller has them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "decode/io/decode_env.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint32_t kWavMaxChunks = 64;
inline constexpr std::uint32_t kWavMaxChannels = 64;

// An open stream owned by one caller; closing it closes its file.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual double sample_rate() const = 0;
  virtual std::uint32_t channel_count() const = 0;
  virtual std::uint64_t total_frames() const = 0;
  // Clears `out`, then appends the samples of at most `max_frames` frames from
  // the position, channels interleaved. A failed read (io) leaves `out` empty
  // and the position where it was.
  virtual ThumbResult<std::uint64_t> read_frames(std::vector<float>& out, std::uint64_t max_frames) = 0;
  // Clamped to total_frames.
  virtual void seek_frame(std::uint64_t frame) = 0;
};

enum class SampleFormat { U8, I16, I24, I32, F32, F64 };
std::uint32_t sample_bytes(SampleFormat f);

class WavSource final : public AudioSource {
 public:
  double sample_rate() const override { return rate_; }
  std::uint32_t channel_count() const override { return channels_; }
  std::uint64_t total_frames() const override { return total_frames_; }
  ThumbResult<std::uint64_t> read_frames(std::vector<float>& out, std::uint64_t max_frames) override;
  void seek_frame(std::uint64_t frame) override { position_ = frame < total_frames_ ? frame : total_frames_; }

  SampleFormat format() const { return format_; }
  std::uint64_t data_offset() const { return data_offset_; }
  std::uint64_t position() const { return position_; }

 private:
  friend ThumbResult<WavSource> wav_source_from(std::unique_ptr<ReadAt> file, std::uint64_t file_size);
  WavSource() = default;

  std::vector<std::uint8_t> buffer_;  // reused between reads
  std::unique_ptr<ReadAt> file_;
  std::uint64_t data_offset_ = 0;
  std::uint64_t total_frames_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t rate_ = 0;
  SampleFormat format_ = SampleFormat::I16;
};

// Any audio file. Errors: io; corrupt "empty audio file"; unsupported "this
// audio format needs macOS for now" for every file the WAV reader does not take
// (its own reason goes to a debug diagnostic). With the desktop's decoders
// (env.media) those files are decoded there, with their errors.
ThumbResult<std::unique_ptr<AudioSource>> open_audio_source(const std::filesystem::path& path);
ThumbResult<std::unique_ptr<AudioSource>> open_audio_source(const std::filesystem::path& path, const DecodeEnv& env);

// Errors: io; corrupt "WAV: short header", "WAV: not RIFF/WAVE", "WAV: data
// before fmt", "WAV: no data chunk", "WAV: {channels} channels at {rate} Hz";
// unsupported "WAV: format 0x{tag}, {bits} bit".
ThumbResult<WavSource> open_wav_source(const std::filesystem::path& path);

// The same over an already open file of `file_size` bytes.
ThumbResult<WavSource> wav_source_from(std::unique_ptr<ReadAt> file, std::uint64_t file_size);

}  // namespace marlun::decode
