#pragma once
// Develop-preset options for the tests of the preset writer and of the entry selection.

#include "core/sidecars/develop_settings.hpp"

namespace marlun::testing {

// Every optional group off: only what every preset carries is left.
inline DevelopPresetOptions all_off() {
  DevelopPresetOptions o;
  o.tone = o.whiteBalance = o.color = o.curve = o.presence = o.grainVignette = o.blackWhite = false;
  return o;
}

}  // namespace marlun::testing
