#pragma once
// Folders nested beyond the longest path the system opens: they cannot be
// listed by path, whoever runs the test (the superuser too).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace marlun::testing {

struct DeepFolder {
  int top = -1;
  std::vector<int> fds;
  static constexpr int kLevels = 18;
  const std::string name = std::string(250, 'd');

  explicit DeepFolder(const std::filesystem::path& parent) {
    std::filesystem::create_directories(parent);
    top = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    int at = top;
    for (int i = 0; i < kLevels; ++i) {
      ::mkdirat(at, name.c_str(), 0755);
      at = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
      fds.push_back(at);
    }
    const int f = ::openat(at, "DEEP.JPG", O_WRONLY | O_CREAT, 0644);
    ::close(f);
  }
  ~DeepFolder() {
    ::unlinkat(fds.back(), "DEEP.JPG", 0);
    for (int i = kLevels - 1; i >= 0; --i) {
      ::close(fds[static_cast<std::size_t>(i)]);
      ::unlinkat(i == 0 ? top : fds[static_cast<std::size_t>(i - 1)], name.c_str(), AT_REMOVEDIR);
    }
    ::close(top);
  }
};

}  // namespace marlun::testing
