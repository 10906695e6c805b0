/*
 * Opens Radiance and OpenEXR images and decodes them to float pixels under size and memory limits.
 * HdrImageReader picks the format from the first bytes or the file extension, and make_decoder
 * then reads the header and checks the sides before it returns a decoder. Pixels are read when
 * decode is called, after a check of the memory needed. Reader and decoder share the open file, so
 * a decoder can outlive its reader. OpenEXR reports errors by exceptions, which are caught here
 * and turned into ThumbError values.
 */
#include "decode/hdr/hdr_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <Iex.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include "decode/hdr/radiance.hpp"

namespace marlun::decode {

namespace {

// Returned as a bare unexpected, so it converts to a ThumbResult of whatever type the calling
// function returns.
std::unexpected<ThumbError> decode_error(std::string text) { return thumb_fail(ThumbError::decode(std::move(text))); }

// The bytes go through unsigned char because tolower is undefined for negative values.
std::string lower_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The content wins over the name: an OpenEXR file called "a.hdr" opens as OpenEXR. The extension
// counts when neither signature matches, and an unknown one gives nothing.
std::optional<HdrFormat> sniff(std::span<const std::uint8_t> head, const std::filesystem::path& name) {
  if (head.size() >= 4 && std::memcmp(head.data(), "\x76\x2f\x31\x01", 4) == 0) return HdrFormat::OpenExr;
  if (head.size() >= 2 && head[0] == '#' && head[1] == '?') return HdrFormat::Radiance;
  const std::string ext = lower_extension(name);
  if (ext == ".exr") return HdrFormat::OpenExr;
  if (ext == ".hdr" || ext == ".pic" || ext == ".rgbe") return HdrFormat::Radiance;
  return std::nullopt;
}

class RadianceDecoder final : public HdrDecoder {
 public:
  RadianceDecoder(std::shared_ptr<ReadAt> file, std::uint64_t size, RadianceHeader header, HdrLimits limits)
      : file_(std::move(file)), size_(size), header_(header), limits_(limits) {}
  std::uint32_t width() const override { return header_.width; }
  std::uint32_t height() const override { return header_.height; }
  // Three floats of four bytes per pixel, so 4000 × 3000 needs 144,000,000 bytes. Widening the
  // width first keeps the product in 64 bits.
  std::uint64_t decoded_bytes() const override { return std::uint64_t(header_.width) * header_.height * 12; }
  ThumbResult<FloatImage> decode() override {
    // Checked before the pixels are read; an image that needs exactly the limit passes.
    if (decoded_bytes() > limits_.max_alloc) return decode_error("Radiance HDR: image needs more memory than allowed");
    auto pixels = decode_radiance_pixels(*file_, size_, header_);
    if (!pixels) return thumb_fail(pixels.error());
    return FloatImage{header_.width, header_.height, 3, std::move(*pixels)};
  }

 private:
  std::shared_ptr<ReadAt> file_;
  std::uint64_t size_;
  RadianceHeader header_;
  HdrLimits limits_;
};

// The library reads through our positioned reads, so it never opens the path a second time.
class ReadAtStream final : public Imf::IStream {
 public:
  ReadAtStream(std::shared_ptr<ReadAt> file, std::uint64_t size)
      : Imf::IStream("OpenEXR file"), file_(std::move(file)), size_(size) {}
  bool read(char c[], int n) override {
    // The bytes left count as zero when a seek went past the end, where a plain subtraction would
    // wrap around. Throwing is how an OpenEXR stream reports failure.
    if (n < 0 || std::uint64_t(n) > size_ - std::min(pos_, size_)) throw Iex::InputExc("Unexpected end of file.");
    auto r = read_exact_at(*file_, {reinterpret_cast<std::uint8_t*>(c), std::size_t(n)}, pos_);
    if (!r) throw Iex::InputExc(r.error().display());
    pos_ += std::uint64_t(n);
    // False means that this read reached the end of the file, not that it failed.
    return pos_ < size_;
  }
  std::uint64_t tellg() override { return pos_; }
  // Any position is accepted; the next read checks it.
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  std::shared_ptr<ReadAt> file_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

class ExrDecoder final : public HdrDecoder {
 public:
  ExrDecoder(std::unique_ptr<ReadAtStream> stream, std::unique_ptr<Imf::RgbaInputFile> file, std::uint32_t w,
             std::uint32_t h, HdrLimits limits)
      : stream_(std::move(stream)), file_(std::move(file)), w_(w), h_(h), limits_(limits) {
    // Without alpha in the file the output has three channels, though the library still delivers
    // four per pixel.
    channels_ = (file_->channels() & Imf::WRITE_A) != 0 ? 4 : 3;
  }
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  std::uint64_t decoded_bytes() const override { return std::uint64_t(w_) * h_ * channels_ * 4; }

  ThumbResult<FloatImage> decode() override {
    // Both buffers exist at once, so both count: at 4000 × 3000 without alpha that is 12,000,000 ×
    // (12 + 8) = 240,000,000 bytes.
    const std::uint64_t n = std::uint64_t(w_) * h_;
    // The library's half pixels live next to our floats until converted.
    if (decoded_bytes() + n * sizeof(Imf::Rgba) > limits_.max_alloc)
      return decode_error("OpenEXR: image needs more memory than allowed");
    try {
      std::vector<Imf::Rgba> half(static_cast<std::size_t>(n));
      const Imath::Box2i dw = file_->dataWindow();
      // The data window need not start at zero. With its corner at (10, 5) and a width of 100 the
      // origin is 510, so base lies 510 pixels before the buffer and pixel (10, 5) lands on its
      // first element. The shift is done on integers because base itself may point outside the
      // buffer.
      const std::ptrdiff_t origin = std::ptrdiff_t(dw.min.x) + std::ptrdiff_t(dw.min.y) * std::ptrdiff_t(w_);
      // The library addresses pixel (x, y) as base + x + y × width.
      auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(half.data()) -
                                                std::uintptr_t(origin) * sizeof(Imf::Rgba));
      file_->setFrameBuffer(base, 1, w_);
      // Both rows are inclusive.
      file_->readPixels(dw.min.y, dw.max.y);
      FloatImage out{w_, h_, channels_, std::vector<float>(static_cast<std::size_t>(n) * channels_)};
      float* o = out.pixels.data();
      for (const Imf::Rgba& p : half) {
        *o++ = float(p.r);
        *o++ = float(p.g);
        *o++ = float(p.b);
        if (channels_ == 4) *o++ = float(p.a);
      }
      return out;
    } catch (const std::exception& e) {
      // Also catches a failed allocation of either buffer.
      return decode_error(std::string("OpenEXR: ") + e.what());
    }
  }

 private:
  // Must stay declared before file_, which reads through it: members are destroyed in reverse
  // order, so the file goes first.
  std::unique_ptr<ReadAtStream> stream_;
  std::unique_ptr<Imf::RgbaInputFile> file_;
  std::uint32_t w_, h_;
  unsigned channels_ = 3;
  HdrLimits limits_;
};

std::string too_large(const char* codec, std::int64_t w, std::int64_t h) {
  return std::string(codec) + ": image " + std::to_string(w) + "x" + std::to_string(h) + " is larger than the limit";
}

ThumbResult<std::unique_ptr<HdrDecoder>> make_exr(std::shared_ptr<ReadAt> file, std::uint64_t size,
                                                  const HdrLimits& limits) {
  // The library checks the sides itself while it reads the header, before it
  // sizes any table by them.
  static std::once_flag once;
  // The setting is global to the library, so it holds for other OpenEXR use in the process as
  // well.
  std::call_once(once, [] { Imf::Header::setMaxImageSize(100'000, 100'000); });
  try {
    auto stream = std::make_unique<ReadAtStream>(std::move(file), size);
    // Zero threads makes the library do its work on the calling thread.
    auto input = std::make_unique<Imf::RgbaInputFile>(*stream, 0);
    const Imath::Box2i dw = input->dataWindow();
    // The window's corners are inclusive, so 0 to 1919 is 1920 wide. The 64-bit sum holds even for
    // corners at both ends of the int range.
    const std::int64_t w = std::int64_t(dw.max.x) - dw.min.x + 1, h = std::int64_t(dw.max.y) - dw.min.y + 1;
    if (w <= 0 || h <= 0) return decode_error("OpenEXR: empty data window");
    if (w > limits.max_width || h > limits.max_height) return decode_error(too_large("OpenEXR", w, h));
    // Moving the pointers leaves the stream object where it is, so the reference held by the input
    // file stays valid.
    return std::make_unique<ExrDecoder>(std::move(stream), std::move(input), static_cast<std::uint32_t>(w),
                                        static_cast<std::uint32_t>(h), limits);
  } catch (const std::exception& e) {
    return decode_error(std::string("OpenEXR: ") + e.what());
  }
}

}  // namespace

ThumbResult<HdrImageReader> HdrImageReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  auto file = std::make_shared<FileReadAt>(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file that will be read.
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  return over(std::move(file), static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), path);
}

ThumbResult<HdrImageReader> HdrImageReader::over(std::shared_ptr<ReadAt> file, std::uint64_t size,
                                                 const std::filesystem::path& name) {
  std::array<std::uint8_t, 4> head{};
  // A file shorter than four bytes is read as far as it goes; an empty one can still be recognised
  // by its extension.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
  if (auto r = read_exact_at(*file, std::span(head).first(want), 0); !r) return thumb_fail(ThumbError::io(r.error()));
  HdrImageReader reader;
  reader.file_ = std::move(file);
  reader.size_ = size;
  // An unknown format is no error yet: opening succeeds and make_decoder reports it.
  reader.format_ = sniff(std::span(head).first(want), name);
  return reader;
}

// Reads the header anew on each call and hands the decoder its own copy of the limits. The sides
// are checked here, the memory limit later in decode.
ThumbResult<std::unique_ptr<HdrDecoder>> HdrImageReader::make_decoder() {
  if (!format_) return decode_error("the image format could not be determined");
  if (*format_ == HdrFormat::OpenExr) return make_exr(file_, size_, limits_);
  auto header = read_radiance_header(*file_, size_);
  if (!header) return thumb_fail(header.error());
  if (header->width > limits_.max_width || header->height > limits_.max_height)
    return decode_error(too_large("Radiance HDR", header->width, header->height));
  return std::make_unique<RadianceDecoder>(file_, size_, *header, limits_);
}

}  // namespace marlun::decode
