// A pack download body: the hashing reader with a limit taken from the first
// byte, the buffered gzip decoder, then the drain of what follows the member.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cull/pack/hashing_reader.hpp"

namespace {

class Body final : public marlun::cull::pack::ByteSource {
 public:
  explicit Body(std::span<const std::uint8_t> b) : bytes_(b) {}
  marlun::cull::pack::ReadResult read(std::span<std::uint8_t> dest) override {
    // Odd piece sizes reach the decoder's refill paths.
    std::size_t n = std::min({dest.size(), bytes_.size(), std::size_t{1} + (calls_++ * 977) % 4099});
    std::copy_n(bytes_.begin(), n, dest.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> all(data, size);
  Body body(all.subspan(1));
  // Limits below, at and above the body's length.
  const std::uint64_t limit = (size - 1) * data[0] / 128 + 1;
  marlun::cull::pack::HashingReader packed(body, limit);
  marlun::cull::pack::GzipReader gz(packed);
  std::vector<std::uint8_t> chunk(262144);
  std::uint64_t unpacked = 0;
  for (int i = 0; i < 64; ++i) {
    auto n = gz.read(chunk);
    if (!n || *n == 0) break;
    unpacked += *n;
  }
  std::vector<std::uint8_t> piece(8192);
  for (;;) {
    auto n = packed.read(piece);
    if (!n || *n == 0) break;
  }
  if (packed.count() > limit) __builtin_trap();
  (void)packed.digest();
  (void)unpacked;
  return 0;
}
