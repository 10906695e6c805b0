#include "platform/os/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace marlun::platform {

std::expected<void, std::string> fill_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      return std::unexpected(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace marlun::platform
