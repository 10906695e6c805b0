#pragma once
// What the readers and decoders need to know of the machine, handed in by
// the caller (the application's services, or a test) rather than looked up.

#include <algorithm>
#include <memory>

#include "core/base/threads.hpp"
#include "platform/os/media_decoder.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::decode {

struct DecodeEnv {
  // Tells network volumes from local ones; without it every file counts as local.
  std::shared_ptr<const platform::VolumeProvider> volumes{};
  // platform::usable_processors(); 0 when unknown.
  unsigned processors = 0;
  // The desktop's decoders of video posters and compressed audio; without
  // them those formats are unsupported.
  std::shared_ptr<const platform::MediaDecoder> media{};
  // The threads the bands of a parallel decode step borrow (the application's,
  // or a test's); without them every band runs on the caller.
  Workers* workers = nullptr;
};

// Bands of one parallel decode step: min(processors, 8), or 1 when unknown.
inline unsigned parallel_workers(const DecodeEnv& env) {
  return env.processors == 0 ? 1 : std::min(env.processors, 8u);
}

}  // namespace marlun::decode

namespace marlun::decode {

// Every processor this process may run on, every file local, the bands on
// `workers`: what callers without services of their own decode with.
DecodeEnv machine_decode_env(Workers& workers);

}  // namespace marlun::decode
