// The strip splitter of the parallel JPEG decoder (header walk, restart
// marker scan, strip plan) and the strip decode itself on small inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/threads.hpp"
#include "decode/jpeg/jpeg_strips.hpp"

using namespace marlun::decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  marlun::Threads threads;
  (void)scan_restart_markers(file, 0, size);
  (void)scan_restart_markers(file, size / 2, size);
  if (auto plan = plan_strips(file, 3, threads)) {
    for (std::size_t i = 0; i < plan->strips(); ++i) (void)strip_job(*plan, file, i);
  }
  // The first byte picks the target so every DCT scale is reached.
  const std::uint32_t target = size > 0 ? std::uint32_t(data[0]) * 8 : 0;
  (void)decode_jpeg_strips(file, target, size % 2 == 0, 2, threads);
  DecodeEnv env;
  env.processors = 2;
  env.workers = &threads;
  (void)decode_jpeg_parallel(file, target, true, env);
  return 0;
}
