#pragma once
// MARLUN_STARTUP_TRACE=1: one "[startup]" notice per start-up step, stamped with the
// wall clock in milliseconds (the page's performance.timeOrigin counts the same).

namespace marlun::platform {

bool startup_trace_on();
// Whether a value of MARLUN_STARTUP_TRACE asks for the trace: unset, empty
// and "0" do not.
bool startup_trace_wanted(const char* value);
void startup_mark(const char* what);

}  // namespace marlun::platform
