#include "decode/export/watermark.hpp"

namespace marlun::decode {

ThumbResult<void> apply_watermark(Rgba8Image&, const Watermark&) { return {}; }

}  // namespace marlun::decode
