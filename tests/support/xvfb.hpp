#pragma once
// One private X server shared by every test of the executable that asks for it.

#include <string>

namespace marlun::testing {

// The display of the executable's Xvfb, started on the first call and stopped
// by a GoogleTest environment when all tests have run. Empty when there is no
// server, with the reason in `why`.
std::string shared_xvfb_display(std::string& why);

}  // namespace marlun::testing
