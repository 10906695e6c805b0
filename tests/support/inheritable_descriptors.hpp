#pragma once
// The descriptors of this process that a program it starts would inherit:
// those past the three streams without close-on-exec.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace marlun::testing {

inline std::vector<int> inheritable_descriptors() {
  std::vector<int> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = std::atoi(it->path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) out.push_back(fd);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace marlun::testing
