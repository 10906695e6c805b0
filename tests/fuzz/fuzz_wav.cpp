// WAV chunk walk and sample conversion.
#include <cstring>
#include <memory>
#include <vector>

#include "decode/audio_source.hpp"

namespace {

struct Bytes final : marlun::decode::ReadAt {
  const std::uint8_t* data;
  std::size_t size;
  Bytes(const std::uint8_t* d, std::size_t s) : data(d), size(s) {}
  std::expected<std::size_t, marlun::IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), data + offset, n);
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = marlun::decode::wav_source_from(std::make_unique<Bytes>(data, size), size);
  if (!source) return 0;
  std::vector<float> out;
  // Whatever the header claims, reads stop at what the input holds.
  for (int i = 0; i < 64; ++i) {
    auto n = source->read_frames(out, 1024);
    if (!n || *n == 0) break;
  }
  source->seek_frame(~std::uint64_t{0});
  (void)source->read_frames(out, 1);
  return 0;
}
