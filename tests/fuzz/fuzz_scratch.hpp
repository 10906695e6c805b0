#pragma once
// Shared by the fuzz targets that need files: one scratch folder per run,
// removed when the run ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace marlun::fuzz {

// Made on the first call, under the temporary folder, named from `prefix`.
inline const std::filesystem::path& scratch_dir(const char* prefix) {
  static const std::filesystem::path dir = [prefix] {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  static const bool cleared_at_exit = (std::atexit([] {
                                         std::error_code ec;
                                         std::filesystem::remove_all(dir, ec);
                                       }),
                                       true);
  (void)cleared_at_exit;
  return dir;
}

}  // namespace marlun::fuzz
