// The EXIF fields an export carries over: whatever the reader finds must be
// writable as a fresh block that reads back the same.
#include <cstdlib>

#include "decode/export/exif_block.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::decode;
  auto fields = read_exif_fields(std::span<const std::uint8_t>(data, size));
  (void)read_exif_fields_of_jpeg(std::span<const std::uint8_t>(data, size));
  if (!fields) return 0;
  std::vector<ExifField> primary;
  for (const auto& f : *fields) {
    bool repeated = false;
    for (const auto& k : primary) repeated = repeated || (k.tag == f.tag && k.context == f.context);
    if (f.ifd == 0 && !repeated) primary.push_back(f);
  }
  // Only thumbnail fields: nothing an export would write.
  if (primary.empty()) return 0;
  auto block = write_exif_block(primary);
  if (!block) std::abort();
  auto back = read_exif_fields(*block);
  if (!back || back->size() != primary.size()) std::abort();
  return 0;
}
