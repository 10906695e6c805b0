#pragma once
// libjpeg prints its warnings on stderr unless a handler takes them; the
// decoders and the encoder report failures through their own error_exit.

#include <cstdio>

#include <jpeglib.h>

namespace marlun::decode {

inline void ignore_jpeg_message(j_common_ptr) {}

}  // namespace marlun::decode
