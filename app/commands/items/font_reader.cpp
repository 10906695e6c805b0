// The font viewer's facts, served by the decode layer.

#include "app/commands/items/item_services.hpp"
#include "decode/fonts/font_info.hpp"

namespace marlun::app {

// Copies field by field from decode's record into the application's own, so a field added to both
// must also be added here. The texts are moved, since the local result is dropped on return. A
// failed read returns decode's error as display text.
std::expected<FontInfo, std::string> read_font_info_from_file(const std::filesystem::path& path) {
  auto read = decode::read_font_info(path);
  if (!read) return std::unexpected(read.error().display());
  FontInfo f;
  f.family = std::move(read->family);
  f.style = std::move(read->style);
  f.full_name = std::move(read->full_name);
  f.postscript_name = std::move(read->postscript_name);
  f.version = std::move(read->version);
  f.designer = std::move(read->designer);
  f.manufacturer = std::move(read->manufacturer);
  f.description = std::move(read->description);
  f.copyright = std::move(read->copyright);
  f.trademark = std::move(read->trademark);
  f.glyphs = read->glyphs;
  f.faces = read->faces;
  f.vietnamese = read->vietnamese;
  f.installed = read->installed;
  return f;
}

}  // namespace marlun::app
