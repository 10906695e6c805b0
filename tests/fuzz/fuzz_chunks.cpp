// PNG and WebP chunk lists, and the PSD header.
#include <cstring>
#include <span>

#include "decode/io/image_headers.hpp"
#include "decode/psd/psd_header.hpp"

namespace {

struct Memory final : marlun::decode::ReadAt {
  std::span<const std::uint8_t> bytes;
  std::expected<std::size_t, marlun::IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    // At or past the end the read yields zero bytes, not an error; returning here also keeps the
    // subtraction below from wrapping around.
    if (offset >= bytes.size()) return 0;
    // Near the end the read is short: with 10 bytes held, 8 asked for at offset 6 copy 4.
    const std::size_t n = std::min<std::size_t>(buf.size(), bytes.size() - offset);
    std::memcpy(buf.data(), bytes.data() + offset, n);
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Memory file;
  file.bytes = {data, size};
  (void)marlun::decode::find_png_exif(file, size);
  (void)marlun::decode::find_webp_exif(file, size);
  (void)marlun::decode::parse_psd_header(file.bytes);
  return 0;
}
