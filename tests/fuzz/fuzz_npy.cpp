// The aesthetic model's position table as any .npy file may hold it, and
// the grid resize that a table it accepts then meets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "cull/ml/charm_pos.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = marlun::cull::ml::load_pos_table(std::span<const std::uint8_t>(data, size));
  if (table) {
    (void)marlun::cull::ml::pos_embed_for_grid(**table, 3, 5);
    (void)marlun::cull::ml::pos_embed_for_grid(**table, 1, 1);
  }
  return 0;
}
