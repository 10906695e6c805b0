#pragma once
// WOFF2 files of the font builder's fonts, compressed by the woff2 library.

#include <stdexcept>

#include <woff2/encode.h>

#include "tests/support/font_builder.hpp"

namespace marlun::testing::font {

inline Bytes build_woff2(const Bytes& sfnt) {
  std::size_t size = woff2::MaxWOFF2CompressedSize(sfnt.data(), sfnt.size());
  Bytes out(size);
  if (!woff2::ConvertTTFToWOFF2(sfnt.data(), sfnt.size(), out.data(), &size))
    throw std::runtime_error("woff2 refused the font");
  out.resize(size);
  return out;
}

}  // namespace marlun::testing::font
