/*
 * Thin wrappers over Linux file calls that hand back 0 or an errno as the return value; the rename
 * falls back step by step to weaker means.
 */
#include "platform/os/file_commit.hpp"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlun::platform {

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  // Just these errors mean that the flag is not supported here; another one, such as EXDEV, is a
  // real answer.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  const int link_error = errno;
  if (link_error == EEXIST) return EEXIST;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != ENOSYS)
    return link_error;
  struct stat st {};
  // lstat does not follow links, so a dangling link also counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int fsync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = 0;
  // EINVAL means this file system cannot flush folders, which counts as success.
  if (::fsync(fd) != 0 && errno != EINVAL) result = errno;
  ::close(fd);
  return result;
}

void drop_file_cache(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace marlun::platform
