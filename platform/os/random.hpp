#pragma once

#include <expected>
#include <span>
#include <string>

namespace marlun::platform {

// Fills `out` from the kernel's cryptographic random source; the error is
// "<strerror> (os error N)".
std::expected<void, std::string> fill_random(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hex, for tokens that go into URLs.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

}  // namespace marlun::platform
