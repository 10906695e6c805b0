#include "platform/os/host_name.hpp"

#include <sys/utsname.h>

namespace marlun::platform {

std::optional<std::string> system_host_name() {
  struct utsname names {};
  if (uname(&names) != 0) return std::nullopt;
  return std::string(names.nodename);
}

}  // namespace marlun::platform
