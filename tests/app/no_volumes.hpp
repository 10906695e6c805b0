#pragma once
// A volume provider that knows no mount: no test depends on the disks of the machine.

#include "platform/os/volumes.hpp"

namespace marlun::testing {

inline const platform::FakeVolumeProvider kNoVolumes;

}  // namespace marlun::testing
