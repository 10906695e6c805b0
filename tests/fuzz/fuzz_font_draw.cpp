// Glyph outlines of any font through the measure and the coverage drawing.
#include <vector>

#include "decode/fonts/font_canvas.hpp"
#include "decode/fonts/font_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::decode;
  auto sfnt = font_sfnt_bytes(std::vector<std::uint8_t>(data, data + size));
  if (!sfnt) return 0;
  auto canvas = FontCanvas::open(std::move(*sfnt), 48);
  if (!canvas) return 0;
  // Within the loop this hides the parameter of the same name, the input's byte count.
  for (double size : {1.0, 17.5, 60.0, 1e6}) {
    (void)text_advance_width(*canvas, "Ag \xE1\xBA\xB4", size);
    (void)scaled_line_metrics(*canvas, size);
    // The lone 0xFF after U+1EB4 is not valid UTF-8, so drawing meets a malformed byte that the
    // width measure is not given.
    draw_text_coverage(*canvas, "Ag \xE1\xBA\xB4\xFF", size, -3.25, 30.5);
  }
  return 0;
}
