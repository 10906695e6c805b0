#pragma once

#include <expected>
#include <span>
#include <string>

namespace marlun::platform {

// Fills `out` from the kernel's cryptographic random source; the error is
// "<strerror> (os error N)".
std::expected<void, std::string> fill_random(std::span<unsigned char> out);

}  // namespace marlun::platform
