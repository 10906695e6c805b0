#pragma once

#include <cstdint>

namespace marlun::platform {

// The descriptors this process may hold at once, after raising its own
// (soft) limit towards `wanted` as far as the system's (hard) limit allows.
// Never lowers it.
std::uint64_t raise_open_file_limit(std::uint64_t wanted);
// The same without raising it; 0 when unknown.
std::uint64_t open_file_limit();

}  // namespace marlun::platform
