#pragma once
// A benchmark's private temporary folder, removed on every way out of main:
// its end, and exit() from a fatal error, which skips the destructors.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/fatal.hpp"

namespace marlun::bench {

class TempFolder {
 public:
  TempFolder(std::string_view prefix, const Fatal& fatal) {
    std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) == nullptr) fatal.die("no temporary folder");
    path = t;
    current() = this;
    std::atexit(remove_current);
  }
  ~TempFolder() {
    remove_current();
    current() = nullptr;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;

 private:
  static TempFolder*& current() {
    static TempFolder* folder = nullptr;
    return folder;
  }
  static void remove_current() {
    std::error_code ec;
    if (current()) std::filesystem::remove_all(current()->path, ec);
  }
};

}  // namespace marlun::bench
