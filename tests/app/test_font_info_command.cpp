// font_info through the dispatcher with the decode layer's reader, on generated fonts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/items/item_services.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/font_builder.hpp"
#include "tests/support/woff2_builder.hpp"

namespace marlun::testing {

namespace {

// Puts generated font bytes behind a library item, so that font_info can be asked about them by
// id.
class FontInfoCommand : public ItemAppTest {
 protected:
  // The extension is what follows the last dot, so "a.ttf" is stored as "ttf". The bytes are
  // written after add_item, so the file ends up holding the font.
  std::int64_t font_item(const std::string& name, const font::Bytes& bytes) {
    const auto id = add_item({name, name.substr(name.rfind('.') + 1)});
    write_file(photos_ / name, std::string(bytes.begin(), bytes.end()));
    return id;
  }
};

TEST_F(FontInfoCommand, AnswersTheFontsFactsAndItsErrors) {
  app::install_media_readers(services_);
  start();
  // The third name is a Macintosh record (platform 1) for name ID 8, the manufacturer. Its last
  // byte, 0x8E, is é in Mac Roman, so "Café" appears only if the text is converted to UTF-8.
  const font::Bytes sfnt = font::build_font(
      {.names = {font::win_name(1, u"Marlun Sans"), font::win_name(2, u"Bold"), {1, 0, 0, 8, {0x43, 0x61, 0x66, 0x8E}}},
       .chars = {'A', 'B'}});
  const auto ttf = font_item("a.ttf", sfnt);
  const auto woff = font_item("b.woff", font::build_woff(sfnt));
  const auto woff2 = font_item("c.woff2", font::build_woff2(sfnt));
  // Has the WOFF2 signature but no valid body, so it fails in decoding; the 0x5A bytes below
  // already fail on the magic.
  const auto bad_woff2 = font_item("e.woff2", font::raw("wOF2 the rest of a font"));
  const auto junk = font_item("d.otf", font::Bytes(64, 0x5A));
  // One answer serves all three containers. Names without a record come back as null.
  const std::string want =
      R"({"ok":{"family":"Marlun Sans","style":"Bold","fullName":null,"postscriptName":null,"version":null,)"
      R"("designer":null,"manufacturer":"Café","description":null,"copyright":null,"trademark":null,)"
      R"("glyphs":3,"faces":1,"vietnamese":false,"installed":null}})";
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", ttf)), want);
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", woff)), want);
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", woff2)), want);
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", bad_woff2)), R"({"err":"corrupt: WOFF2: malformed font"})");
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", junk)), R"({"err":"corrupt: font: unknown magic"})");
  EXPECT_EQ(call("font_info", R"({"id":99999})"), R"({"ok":null})");
}

}  // namespace
}  // namespace marlun::testing
