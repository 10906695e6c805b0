/*
 * Opens an audio file as a source of float samples, reading WAV itself and leaving the rest to the
 * OS decoder when the environment offers one. open_audio_source looks at the path and name, and
 * wav_source_from walks the chunks once to fix the sample format, the data offset and the frame
 * count. After that WavSource::read_frames needs no more parsing: it reads the next frames at a
 * computed offset and converts each sample to float. The read position lives in the source, so
 * successive calls go through the data in order.
 */
#include "decode/media/audio_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "decode/media/os_media.hpp"

namespace marlun::decode {

namespace {

constexpr std::string_view kNeedsOsDecoder = "this audio format needs macOS for now";
constexpr std::uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t{le32(p + 4)} << 32); }

// Only these pairs of tag and width can be converted; others, such as 12-bit PCM, give nothing,
// and the caller reports them as unsupported.
std::optional<SampleFormat> sample_format(std::uint16_t tag, std::uint16_t bits) {
  if (tag == kTagPcm) {
    switch (bits) {
      case 8:
        return SampleFormat::U8;
      case 16:
        return SampleFormat::I16;
      case 24:
        return SampleFormat::I24;
      case 32:
        return SampleFormat::I32;
      default:
        return std::nullopt;
    }
  }
  if (tag == kTagFloat && bits == 32) return SampleFormat::F32;
  if (tag == kTagFloat && bits == 64) return SampleFormat::F64;
  return std::nullopt;
}

// Converts one little-endian sample. Integers are divided by half their range, so the most
// negative value gives exactly -1 and the largest stays at or just under 1. The caller must supply
// sample_bytes(f) readable bytes.
float sample_value(SampleFormat f, const std::uint8_t* p) {
  switch (f) {
    case SampleFormat::U8:
      // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255 gives
      // about 0.992.
      return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case SampleFormat::I16:
      return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    case SampleFormat::I24: {
      // Shift up to the top of 32 bits and back down, so the sign extends.
      const auto v = static_cast<std::int32_t>((std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) |
                                               (std::uint32_t{p[2]} << 24)) >>
                     8;
      return static_cast<float>(v) / 8388608.0f;
    }
    case SampleFormat::I32:
      // Divided as a double, which holds every 32-bit integer exactly, so rounding happens once,
      // when narrowing to float.
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    case SampleFormat::F32: {
      float v;
      const std::uint32_t bits = le32(p);
      // Copies the bit pattern, since a cast would convert the number instead. Float samples are
      // neither scaled nor clamped, so values beyond ±1 pass through.
      std::memcpy(&v, &bits, 4);
      return v;
    }
    case SampleFormat::F64: {
      double v;
      const std::uint64_t bits = le64(p);
      std::memcpy(&v, &bits, 8);
      return static_cast<float>(v);
    }
  }
  return 0.0f;
}

// The text after the last "." of the file name; none for "name", ".name" and "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.b.wav" gives "wav" and "name." gives an empty extension, which is not the same as none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

bool is_wav_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  if (!ext || ext->size() != 3) return false;
  // Only ASCII letters fold, so any non-ASCII byte (valid UTF-8 or not) fails to match.
  static constexpr std::string_view wav = "wav";
  for (std::size_t i = 0; i < 3; ++i) {
    const auto c = static_cast<unsigned char>((*ext)[i]);
    const unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    if (lower != static_cast<unsigned char>(wav[i])) return false;
  }
  return true;
}

}  // namespace

// Also the divisor for frame counts and the step between samples, so it must never be 0, hence the
// 1 after the switch.
std::uint32_t sample_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
      return 2;
    case SampleFormat::I24:
      return 3;
    case SampleFormat::I32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::F64:
      return 8;
  }
  return 1;
}

// Takes over the file and walks its chunks from byte 12 until "data". The size in the RIFF header
// is not consulted; file_size bounds the walk instead. Failed reads of a chunk header count as
// corrupt, while failed reads of a chunk body count as I/O errors, a difference that
// open_audio_source acts on.
ThumbResult<WavSource> wav_source_from(std::unique_ptr<ReadAt> file, std::uint64_t file_size) {
  std::array<std::uint8_t, 12> riff{};
  if (!read_exact_at(*file, riff, 0)) return thumb_fail(ThumbError::corrupt("WAV: short header"));
  const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(riff.data(), "RIFF", 4) != 0) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return thumb_fail(ThumbError::corrupt("WAV: not RIFF/WAVE"));

  std::optional<std::uint16_t> tag;
  std::uint16_t channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t ds64_data_size = 0;
  std::uint64_t offset = 12;
  std::optional<std::uint64_t> data_offset;
  std::uint32_t data_size = 0;
  for (std::uint32_t examined = 1; !data_offset; ++examined) {
    std::array<std::uint8_t, 8> header{};
    if (!read_exact_at(*file, header, offset)) return thumb_fail(ThumbError::corrupt("WAV: no data chunk"));
    const std::uint32_t size = le32(header.data() + 4);
    const std::uint64_t body = offset + 8;
    // A "fmt " chunk under 16 bytes is skipped like an unknown one. If several precede the data,
    // the last one wins.
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 16) {
      std::array<std::uint8_t, 40> fmt{};
      // Reads at most the 40 bytes of the extensible layout; a longer chunk is still skipped by
      // its full size.
      const std::size_t n = std::min<std::size_t>(size, fmt.size());
      if (auto read = read_exact_at(*file, std::span(fmt.data(), n), body); !read)
        return thumb_fail(ThumbError::io(read.error()));
      tag = le16(fmt.data());
      channels = le16(fmt.data() + 2);
      rate = le32(fmt.data() + 4);
      bits = le16(fmt.data() + 14);
      // The sub-format GUID starts with the real format tag.
      if (*tag == kTagExtensible && size >= 26) tag = le16(fmt.data() + 24);
    } else if (std::memcmp(header.data(), "ds64", 4) == 0 && size >= 16) {
      std::array<std::uint8_t, 16> ds64{};
      if (auto read = read_exact_at(*file, ds64, body); !read) return thumb_fail(ThumbError::io(read.error()));
      // The 64-bit data size follows the 64-bit RIFF size, hence the 8.
      ds64_data_size = le64(ds64.data() + 8);
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      // The samples cannot be interpreted without a format, and this check also guarantees that
      // the tag is set once the loop ends.
      if (!tag) return thumb_fail(ThumbError::corrupt("WAV: data before fmt"));
      data_offset = body;
      data_size = size;
      break;
    }
    // Bodies of odd size carry one pad byte. No overflow: size is 32-bit.
    offset = body + size + (size & 1u);
    // An odd chunk of 5 bytes at offset 12 has its body at 20 and the next header at 26. The walk
    // ends at the end of the file or after kWavMaxChunks headers, so a file full of tiny chunks
    // cannot keep it busy.
    if (offset >= file_size || examined == kWavMaxChunks) return thumb_fail(ThumbError::corrupt("WAV: no data chunk"));
  }

  const auto format = sample_format(*tag, bits);
  if (!format) return thumb_fail(ThumbError::unsupported(fmt::format("WAV: format {:#x}, {} bit", *tag, bits)));
  // Zero channels would make the frame size 0 and the division below undefined.
  if (channels < 1 || channels > kWavMaxChannels || rate == 0)
    return thumb_fail(ThumbError::corrupt(fmt::format("WAV: {} channels at {} Hz", channels, rate)));

  // RF64 puts 0xFFFFFFFF in the 32-bit field and the real size in ds64. Either size is then cut to
  // what the file holds, so a truncated recording still plays up to its end.
  std::uint64_t length = data_size;
  if (rf64 && data_size == 0xFFFFFFFFu) length = ds64_data_size;
  // The header was read whole, so data_offset <= file_size.
  length = std::min(length, file_size - *data_offset);

  WavSource source;
  source.file_ = std::move(file);
  source.data_offset_ = *data_offset;
  // Rounds down to whole frames: 1003 bytes of 16-bit stereo give 250 frames and the last 3 bytes
  // are ignored.
  source.total_frames_ = length / (std::uint64_t{channels} * sample_bytes(*format));
  source.channels_ = channels;
  source.rate_ = rate;
  source.format_ = *format;
  return source;
}

// Replaces `out` with up to max_frames frames, channels interleaved, and returns the number of
// frames, not samples. A result of 0 means the end of the data, or that none were asked for.
ThumbResult<std::uint64_t> WavSource::read_frames(std::vector<float>& out, std::uint64_t max_frames) {
  out.clear();
  const std::uint64_t k = std::min(max_frames, total_frames_ - position_);
  if (k == 0) return 0;
  const std::uint64_t frame_bytes = std::uint64_t{channels_} * sample_bytes(format_);
  // k frames lie inside the data, which lies inside the file: no overflow.
  buffer_.assign(static_cast<std::size_t>(k * frame_bytes), 0);
  if (auto read = read_exact_at(*file_, buffer_, data_offset_ + position_ * frame_bytes); !read)
    return thumb_fail(ThumbError::io(read.error()));
  // Advanced only after a successful read, so a failed call leaves the position where it was, with
  // `out` empty.
  position_ += k;
  const std::uint32_t step = sample_bytes(format_);
  out.reserve(buffer_.size() / step);
  for (std::size_t at = 0; at < buffer_.size(); at += step) out.push_back(sample_value(format_, buffer_.data() + at));
  return k;
}

ThumbResult<WavSource> open_wav_source(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  auto file = std::make_unique<FileReadAt>(fd);
  struct stat st {};
  // Asks the open descriptor, so the size belongs to the very file being read even if the path has
  // since been replaced.
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  return wav_source_from(std::move(file), static_cast<std::uint64_t>(st.st_size));
}

ThumbResult<std::unique_ptr<AudioSource>> open_audio_source(const std::filesystem::path& path) {
  return open_audio_source(path, DecodeEnv{});
}

ThumbResult<std::unique_ptr<AudioSource>> open_audio_source(const std::filesystem::path& path, const DecodeEnv& env) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  // Checked before anything is opened, so a directory or a named pipe is turned away here; opening
  // a pipe for reading could block.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return thumb_fail(ThumbError::corrupt("empty audio file"));
  if (is_wav_name(path)) {
    auto wav = open_wav_source(path);
    if (wav) return std::make_unique<WavSource>(std::move(*wav));
    // An I/O error is final. A WAV found corrupt or unsupported goes on to the OS decoder, which
    // may know formats this reader does not.
    if (wav.error().is(ThumbError::Kind::Io)) return thumb_fail(wav.error());
    diag::emit(diag::Level::Debug, fmt::format("own WAV reader declined, using the OS decoder path={} e={}",
                                               path.string(), wav.error().display()));
  }
  // Without an OS decoder, a declined WAV also ends in the general message below, and its specific
  // reason appears only in the debug log.
  if (env.media) return open_decoded_audio(path, *env.media);
  return thumb_fail(ThumbError::unsupported(std::string(kNeedsOsDecoder)));
}

}  // namespace marlun::decode
