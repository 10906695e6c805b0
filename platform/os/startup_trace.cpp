/*
 * Writes one notice per start-up step, stamped with the wall clock, when an environment variable
 * asks for it.
 */
#include "platform/os/startup_trace.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/diag.hpp"

namespace marlun::platform {

bool startup_trace_wanted(const char* value) {
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

bool startup_trace_on() {
  // The environment is read once, at the first call; a later change to the variable has no effect
  // in this process.
  static const bool on = startup_trace_wanted(std::getenv("MARLUN_STARTUP_TRACE"));
  return on;
}

void startup_mark(const char* what) {
  if (!startup_trace_on()) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.1f ", ms);
  diag::notice("[startup]", std::string(stamp) + what);
}

}  // namespace marlun::platform
