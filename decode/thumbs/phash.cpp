#include "decode/thumbs/phash.hpp"

namespace marlun::decode {

ThumbResult<std::uint64_t> compute_phash(std::span<const std::uint8_t>) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}

}  // namespace marlun::decode
