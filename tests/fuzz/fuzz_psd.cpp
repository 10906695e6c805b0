// PSD and PSB composites: the section walk, the row table, PackBits rows and the bands.
#include <cstring>
#include <memory>

#include "decode/psd_composite.hpp"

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
  // A small wanted side keeps the accumulators small whatever the header claims.
  marlun::decode::DecodeEnv env;
  env.processors = 2;
  (void)marlun::decode::decode_psd_composite_from(std::make_shared<Bytes>(data, size), size, 256, env);
  return 0;
}
