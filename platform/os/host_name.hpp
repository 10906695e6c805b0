#pragma once
// This computer's network name, as the kernel reports it.

#include <optional>
#include <string>

namespace marlun::platform {

// The node name of uname(2); none when the call fails.
std::optional<std::string> system_host_name();

}  // namespace marlun::platform
