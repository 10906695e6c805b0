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

}  // namespace marlun::platform
