#include "platform/os/process_state.hpp"

#include <signal.h>

#include <cerrno>
#include <limits>

namespace marlun::platform {

bool process_may_be_running(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

}  // namespace marlun::platform
