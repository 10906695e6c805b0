#pragma once
// Where the shared corpus of real files lies: ../shared/corpus beside the
// project (MARLUN_SOURCE_DIR), or $MARLUN_CORPUS. Tests that use it skip
// when it is missing, so the suite runs without it.

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace marlun::testing {

inline std::optional<std::filesystem::path> corpus_dir() {
  namespace fs = std::filesystem;
  const char* env = std::getenv("MARLUN_CORPUS");
  const fs::path dir = env != nullptr ? fs::path(env) : fs::path(MARLUN_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (fs::is_directory(dir)) return dir;
  return std::nullopt;
}

}  // namespace marlun::testing
