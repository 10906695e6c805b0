#pragma once
// The shared corpus of real files (../shared/corpus beside the project, or
// $MARLUN_CORPUS) and what exiftool reads from them. Tests that use either
// skip when it is missing, so the suite runs without them.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/decode/exiftool.hpp"
#include "tests/support/corpus_dir.hpp"

namespace marlun::testing {

// The files of one corpus folder, sorted.
inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// `exiftool -j -n` (and the space-separated `options`) of one file: its
// object, or null when exiftool fails.
inline nlohmann::json exiftool_json(const std::filesystem::path& file, const std::string& options = "") {
  std::vector<std::string> args{"-j", "-n"};
  for (std::size_t at = 0; at < options.size();) {
    const std::size_t next = std::min(options.find(' ', at), options.size());
    if (next > at) args.push_back(options.substr(at, next - at));
    at = next + 1;
  }
  args.push_back(file.string());
  const auto out = run_exiftool(args);
  if (!out) return nullptr;
  auto j = nlohmann::json::parse(*out, nullptr, false);
  if (!j.is_array() || j.empty()) return nullptr;
  return j[0];
}

// A number that exiftool may also write as a string (it does for small values).
inline double json_number(const nlohmann::json& v) {
  return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

}  // namespace marlun::testing
