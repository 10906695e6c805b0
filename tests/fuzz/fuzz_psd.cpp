// PSD and PSB composites: the section walk, the row table, PackBits rows and the bands.
#include <memory>

#include "core/base/threads.hpp"
#include "decode/psd/psd_composite.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small wanted side keeps the accumulators small whatever the header claims.
  marlun::Threads threads;
  marlun::decode::DecodeEnv env;
  env.processors = 2;
  env.workers = &threads;
  (void)marlun::decode::decode_psd_composite_from(std::make_shared<marlun::fuzz::InputReadAt>(data, size), size, 256,
                                                  env);
  return 0;
}
