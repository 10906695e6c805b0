#include "platform/os/runtime_library.hpp"

#include <sys/statvfs.h>

#include <cstdlib>
#include <system_error>

#include "platform/os/atomic_file.hpp"
#include "platform/os/known_folders.hpp"

namespace marlun::platform {

std::optional<std::filesystem::path> InstalledRuntimeLibrary::locate() const {
  auto dir = program_dir();
  if (!dir) return std::nullopt;
  const std::filesystem::path p = (*dir / ".." / "lib" / "marlun-studio" / file_).lexically_normal();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::vector<std::filesystem::path> InstalledRuntimeLibrary::scratch_roots() const {
  std::vector<std::filesystem::path> roots{temp_folder()};
  if (auto cache = app_local_data_dir(cache_identifier_)) roots.push_back(*cache);
  return roots;
}

bool forbids_running_code(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  return (st.f_flag & ST_NOEXEC) != 0;
}

std::filesystem::path temp_folder() {
  const char* env = std::getenv("TMPDIR");
  std::error_code ec;
  if (env && *env && std::filesystem::is_directory(env, ec)) return env;
  return "/tmp";
}

}  // namespace marlun::platform
