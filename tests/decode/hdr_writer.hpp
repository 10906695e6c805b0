/*
 * Turns a row-major list of pixels into a whole file in memory: radiance_bytes writes the text
 * header, then cuts out one row at a time and passes it to the encoder for the chosen layout. Rows
 * are encoded separately, so no run crosses a row end. The encoders append to the caller's buffer
 * and keep no state between calls.
 */
#pragma once
// Writes Radiance RGBE files for the HDR tests: flat scanlines, the old
// repeat-pixel runs, or the newer per-component runs.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/decode/fixtures.hpp"

namespace marlun::testing {

using Rgbe = std::array<std::uint8_t, 4>;

enum class RgbeLayout { Flat, OldRuns, ComponentRuns };

inline Bytes radiance_header(std::uint32_t w, std::uint32_t h, const std::string& extra = "") {
  // The blank line ends the header, so a non-empty `extra` must bring its own newline, as in
  // "EXPOSURE=2\n".
  return bytes_of("#?RADIANCE\n# made by a test\nFORMAT=32-bit_rle_rgbe\n" + extra + "\n-Y " + std::to_string(h) +
                  " +X " + std::to_string(w) + "\n");
}

inline void put_component_runs(Bytes& out, const std::vector<Rgbe>& line) {
  out.insert(out.end(), {2, 2, static_cast<std::uint8_t>(line.size() >> 8), static_cast<std::uint8_t>(line.size())});
  for (int c = 0; c < 4; ++c) {
    std::size_t x = 0;
    while (x < line.size()) {
      std::size_t run = 1;
      while (x + run < line.size() && run < 127 && line[x + run][c] == line[x][c]) ++run;
      if (run >= 3) {
        // The cap of 127 keeps the count byte at 255 or below. Bytes 7 7 7 9 become 131 7, then
        // the literal 1 9.
        out.push_back(static_cast<std::uint8_t>(128 + run));
        out.push_back(line[x][c]);
        x += run;
        continue;
      }
      std::size_t lit = 0;
      Bytes bytes;
      while (x + lit < line.size() && lit < 128) {
        std::size_t ahead = 1;
        while (x + lit + ahead < line.size() && ahead < 3 && line[x + lit + ahead][c] == line[x + lit][c]) ++ahead;
        // A run of three stops the literal. It can't happen at lit 0, since run was below 3 there,
        // so the count is never zero.
        if (ahead >= 3) break;
        bytes.push_back(line[x + lit][c]);
        ++lit;
      }
      out.push_back(static_cast<std::uint8_t>(lit));
      append(out, bytes);
      x += lit;
    }
  }
}

// Old runs: a pixel equal to the one before becomes (1, 1, 1, n), n < 256.
inline void put_old_runs(Bytes& out, const std::vector<Rgbe>& line) {
  std::size_t x = 0;
  while (x < line.size()) {
    out.insert(out.end(), line[x].begin(), line[x].end());
    // 300 equal pixels give a pixel, a count of 255, the pixel again, and a count of 43, so two
    // count markers never stand together.
    std::size_t run = 0;
    while (x + 1 + run < line.size() && run < 255 && line[x + 1 + run] == line[x]) ++run;
    if (run > 0) out.insert(out.end(), {1, 1, 1, static_cast<std::uint8_t>(run)});
    x += 1 + run;
  }
}

inline Bytes radiance_bytes(std::uint32_t w, std::uint32_t h, const std::vector<Rgbe>& pixels, RgbeLayout layout) {
  Bytes out = radiance_header(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::vector<Rgbe> line(pixels.begin() + std::ptrdiff_t(y) * w, pixels.begin() + std::ptrdiff_t(y + 1) * w);
    switch (layout) {
      case RgbeLayout::Flat:
        for (const auto& p : line) out.insert(out.end(), p.begin(), p.end());
        break;
      case RgbeLayout::OldRuns:
        put_old_runs(out, line);
        break;
      case RgbeLayout::ComponentRuns:
        put_component_runs(out, line);
        break;
    }
  }
  return out;
}

}  // namespace marlun::testing
