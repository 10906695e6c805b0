#pragma once
// UTF-8 literals (u8"...") as the std::string the code under test takes.

#include <string>

namespace marlun::testing {

inline std::string u8(const char8_t* t) { return reinterpret_cast<const char*>(t); }

}  // namespace marlun::testing
