#pragma once
// The shared corpus of real files (../shared/corpus beside the project, or
// MARLUN_CORPUS_DIR) and what exiftool reads from them. Tests that use either
// skip when it is missing, so the suite runs without them.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace marlun::testing {

inline std::optional<std::filesystem::path> corpus_dir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("MARLUN_CORPUS_DIR")) {
    if (fs::is_directory(env)) return fs::path(env);
    return std::nullopt;
  }
  // build/bin/<test> -> the project, whose neighbour is shared/.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path dir = exe.parent_path().parent_path().parent_path().parent_path() / "shared" / "corpus";
  if (fs::is_directory(dir)) return dir;
  return std::nullopt;
}

// The files of one corpus folder, sorted.
inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

inline bool have_exiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// `exiftool -j -n` (and `options`) of one file: its object, or null when exiftool fails.
inline nlohmann::json exiftool_json(const std::filesystem::path& file, const std::string& options = "") {
  const std::string cmd = "exiftool -j -n " + options + " '" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return nullptr;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_array() || j.empty()) return nullptr;
  return j[0];
}

// A number that exiftool may also write as a string (it does for small values).
inline double json_number(const nlohmann::json& v) {
  return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

}  // namespace marlun::testing
