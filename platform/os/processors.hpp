#pragma once

namespace marlun::platform {

// Processors this process may run on (its affinity mask); 0 when unknown.
unsigned usable_processors();

}  // namespace marlun::platform
