#pragma once

#include <cstdint>

namespace marlun::platform {

// The descriptors this process may hold at once, after raising its own
// (soft) limit towards `wanted` as far as the system's (hard) limit allows.
// Never lowers it.
std::uint64_t raise_open_file_limit(std::uint64_t wanted);
// The same without raising it; 0 when unknown.
std::uint64_t open_file_limit();
// Whether the process (or the system) has no descriptor, or no memory for
// one, to give right now: a failure met meanwhile says nothing of what was
// asked, and passes once descriptors are given back.
bool short_of_descriptors();
// Whether the error is such a want: too many open files, here or in the
// system, or no memory or buffers for the call.
bool is_passing_want(int error);

}  // namespace marlun::platform
