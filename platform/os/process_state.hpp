#pragma once

namespace marlun::platform {

// False only when no process with this id exists; a process that exists but
// belongs to someone else counts as running.
bool process_may_be_running(long pid);

}  // namespace marlun::platform
