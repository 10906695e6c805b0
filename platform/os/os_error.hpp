#pragma once

#include <string>

namespace marlun::platform {

// The text of an errno value, "<strerror> (os error N)": the one form every
// failure of a system call in this folder reports.
std::string os_error(int e);

}  // namespace marlun::platform
