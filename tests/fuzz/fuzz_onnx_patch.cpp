// The model-file walker and the face detector's shape patch on whatever bytes
// a model file may hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "cull/ml/onnx_patch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)marlun::cull::ml::parse_proto_fields(bytes);
  marlun::cull::ml::YunetPatch patch;
  if (auto out = marlun::cull::ml::patch_yunet_io(bytes, patch)) {
    // A patched model must itself be well formed, so a second patch succeeds too.
    marlun::cull::ml::YunetPatch again;
    if (!marlun::cull::ml::patch_yunet_io(*out, again)) __builtin_trap();
  }
  return 0;
}
