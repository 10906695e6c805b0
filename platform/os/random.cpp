#include "platform/os/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/os/os_error.hpp"

namespace marlun::platform {

std::expected<void, std::string> fill_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      return std::unexpected(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (auto filled = fill_random({reinterpret_cast<unsigned char*>(raw.data()), raw.size()}); !filled)
    return std::unexpected(std::move(filled.error()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace marlun::platform
