/*
 * Reads a file piece by piece until read returns 0, so its size need not be known beforehand.
 */
#include "core/base/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marlun {

std::expected<std::string, int> file_contents(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char piece[16384];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace marlun
