#pragma once
// ICC profiles made by lcms for the tests of the web copies' colour steps.

#include <cstdint>
#include <vector>

#include <lcms2.h>

namespace marlun::testing {

// The profile's bytes; closes it.
inline std::vector<std::uint8_t> icc_bytes(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// Adobe RGB (1998): wider primaries than sRGB, gamma 563/256.
inline std::vector<std::uint8_t> adobe_profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {g, g, g};
  auto bytes = icc_bytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(g);
  return bytes;
}

}  // namespace marlun::testing
