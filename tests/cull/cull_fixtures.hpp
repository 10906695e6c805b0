#pragma once
// Pictures and files for the culling tests, and the numpy reference.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cull/analysis/prep.hpp"
#include "tests/support/detail_pixels.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cull::testing {

using marlun::testing::TempDir;

inline Rgb8Image detail_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return {w, h, marlun::testing::detail_rgb(w, h, seed)};
}

inline Rgb8Image flat_image(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint8_t* p = img.pixels.data();
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i, p += 3) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  return img;
}

// Left half black, right half white (an odd middle column is white).
inline Rgb8Image half_and_half(std::uint32_t w, std::uint32_t h) {
  Rgb8Image img = flat_image(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = w / 2; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(std::size_t{y} * w + x) * 3 + c] = 255;
  return img;
}

inline void write_raw(const std::filesystem::path& p, const void* data, std::size_t n) {
  marlun::testing::write_file(p, std::string(static_cast<const char*>(data), n));
}

inline std::string reference_script() { return std::string(MARLUN_SOURCE_DIR) + "/tests/cull/reference_prep.py"; }

// Debian's python3 carries numpy (scripts/setup installs python3-numpy).
inline std::string run_reference(const std::string& args) {
  const auto out = marlun::testing::run_tool("/usr/bin/python3 " + reference_script() + " " + args);
  return out.value_or("");
}

// "w h" then one value a line.
inline LumaPlane parse_plane(const std::string& text) {
  std::istringstream in(text);
  LumaPlane p;
  in >> p.width >> p.height;
  double v;
  while (in >> v) p.samples.push_back(static_cast<float>(v));
  return p;
}

}  // namespace marlun::cull::testing
