#pragma once
// MARLUN_STARTUP_TRACE=1: one stderr line per start-up step, stamped with the
// wall clock in milliseconds (the page's performance.timeOrigin counts the same).

namespace marlun::platform {

bool startup_trace_on();
void startup_mark(const char* what);

}  // namespace marlun::platform
