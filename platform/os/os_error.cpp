#include "platform/os/os_error.hpp"

#include <cstring>

namespace marlun::platform {

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

}  // namespace marlun::platform
