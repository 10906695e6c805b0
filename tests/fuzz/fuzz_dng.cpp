// A whole DNG rendered from its raw data.
#include "core/base/threads.hpp"
#include "decode/raw/dng_raw.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = marlun::fuzz::reader_of(data, size);
  auto parsed = marlun::decode::parse_dng_raw(r);
  // The decoder accepts mosaics of up to 200,000,000 samples whatever the
  // file's size (the large-decode gate bounds them in the application); here
  // only small ones are rendered so each input runs in milliseconds.
  if (!parsed || parsed->image.width * parsed->image.height > (1u << 22)) return 0;
  marlun::Threads threads;
  (void)marlun::decode::decode_dng_raw(r, marlun::decode::DecodeEnv{nullptr, 2, nullptr, &threads});
  return 0;
}
