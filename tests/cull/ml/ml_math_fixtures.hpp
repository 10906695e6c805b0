#pragma once
// Shared pieces of the culling-model tests: the numpy reference and small
// generated landmark rows.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cull/ml/eyes.hpp"
#include "tests/cull/cull_fixtures.hpp"

namespace marlun::cull::ml::testing {

using cull::testing::detail_image;
using cull::testing::flat_image;
using cull::testing::TempDir;
using cull::testing::write_raw;

inline std::string ml_reference_script() { return std::string(MARLUN_SOURCE_DIR) + "/tests/cull/ml/reference_ml.py"; }

// One value a line; empty when the script fails.
inline std::vector<double> run_ml_reference(const std::string& args) {
  const auto out = marlun::testing::run_tool("/usr/bin/python3 " + ml_reference_script() + " " + args);
  std::vector<double> values;
  if (!out) return values;
  std::istringstream in(*out);
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

// A landmark row with every point at (128, 128, 0).
inline std::vector<float> neutral_landmarks() {
  std::vector<float> lm(kMeshValues, 0.0f);
  for (std::size_t j = 0; j < kMeshLandmarks; ++j) {
    lm[3 * j] = 128.0f;
    lm[3 * j + 1] = 128.0f;
  }
  return lm;
}

inline void set_point(std::vector<float>& lm, std::size_t j, float x, float y, float z = 0.0f) {
  lm[3 * j] = x;
  lm[3 * j + 1] = y;
  lm[3 * j + 2] = z;
}

}  // namespace marlun::cull::ml::testing
