/*
 * Builds a DecodeEnv that points at the caller's workers, which must outlive it.
 */
#include "decode/io/decode_env.hpp"

#include "platform/os/processors.hpp"

namespace marlun::decode {

DecodeEnv machine_decode_env(Workers& workers) {
  return DecodeEnv{nullptr, platform::usable_processors(), nullptr, &workers};
}

}  // namespace marlun::decode
