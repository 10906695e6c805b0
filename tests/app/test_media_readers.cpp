// The item commands with the decode layer's real readers, on generated files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "app/commands/items/item_services.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {

namespace {

// High byte first, whatever the machine's own order: 600 is 0x0258 and becomes 02 58. Bits above
// the lowest sixteen are lost, which is why put32 splits its value first.
void put16(std::string& s, unsigned v) { s += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
void put32(std::string& s, unsigned v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

// A big-endian EXIF block (Make, Model, Orientation 6 and an EXIF IFD with
// ExposureTime 1/250 and ISO 400) in a JPEG marker stream of 600 x 400.
std::string jpeg_with_exif() {
  std::string tiff = "MM";
  // The TIFF header: the byte order mark, the number 42, then the offset of the first directory,
  // 8, just past the header itself.
  put16(tiff, 42);
  put32(tiff, 8);
  const unsigned ifd0_entries = 4, exif_entries = 2;
  // 8 + 2 + 12 * 4 + 4 = 62: header, entry count, entries and next-directory link. Changing the
  // number of entries moves every offset derived from this.
  const unsigned data = 8 + 2 + 12 * ifd0_entries + 4;  // where out-of-line values start
  // Writes one 12-byte directory entry. The value field holds the value if it fits in four bytes,
  // otherwise its offset from the start of the TIFF block.
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    put16(tiff, tag);
    put16(tiff, type);
    put32(tiff, count);
    put32(tiff, value);
  };
  put16(tiff, ifd0_entries);
  entry(271, 2, 6, data);             // "Canon\0"
  entry(272, 2, 13, data + 6);        // "Canon EOS R5\0"
  // A big-endian SHORT fills the first two bytes of the field, hence the shift: 6 << 16 is written
  // as 00 06 00 00.
  entry(274, 3, 1, 6u << 16);         // inline SHORT
  entry(34665, 4, 1, data + 6 + 14);  // EXIF IFD
  put32(tiff, 0);
  // The lengths are given because the text holds NULs. The second string has one more NUL than its
  // count of 13, making 20 bytes in all and putting the EXIF directory at 62 + 20 = 82.
  tiff += std::string("Canon\0", 6) + std::string("Canon EOS R5\0\0", 14);
  // 82 + 2 + 12 * 2 + 4 = 112, where the two numbers of the exposure time begin. At eight bytes
  // they are too long for the entry.
  const unsigned exif_data = data + 20 + 2 + 12 * exif_entries + 4;
  put16(tiff, exif_entries);
  entry(33434, 5, 1, exif_data);
  entry(34855, 3, 1, 400u << 16);
  put32(tiff, 0);
  put32(tiff, 1);
  put32(tiff, 250);

  std::string out = "\xFF\xD8";
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  out += "\xFF\xE1";
  // A JPEG segment length counts its own two bytes but not the marker.
  put16(out, static_cast<unsigned>(app1.size() + 2));
  out += app1;
  out += "\xFF\xC0";
  put16(out, 17);
  out += '\x08';
  // The frame header stores height before width.
  put16(out, 400);
  put16(out, 600);
  out += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
  out += "\xFF\xDA";
  put16(out, 12);
  out += std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10);
  // Filler in place of coded pixels, with no 0xFF in it that could pass for a marker. The stream
  // has no Huffman or quantisation tables, so it suits readers of headers, not a decoder.
  out += std::string(16, 'U') + "\xFF\xD9";
  return out;
}

// reanalyze_items also clears cached images: a cache that holds none.
struct NoThumbs : app::ThumbnailService {
  std::optional<std::vector<PaletteColor>> compute_item_palette(app::AppState&, const std::filesystem::path&) override {
    return std::nullopt;
  }
  void evict_cached_images(app::AppState&, const std::filesystem::path&) override {}
  std::expected<std::string, std::string> load_thumbnail_jpeg(app::AppState&, const std::filesystem::path&,
                                                              std::uint64_t, std::int64_t, std::uint32_t) override {
    return std::unexpected(std::string("none"));
  }
};

class MediaReaderCommands : public ItemAppTest {};

TEST_F(MediaReaderCommands, GetMetaAndReanalyzeReadGeneratedFiles) {
  // The services are filled in before start(), with the readers under test and a thumbnail service
  // that does nothing.
  app::install_media_readers(services_);
  ASSERT_NE(services_.media_readers, nullptr);
  services_.thumbnails = std::make_shared<NoThumbs>();
  start();
  const auto photo = add_item({"a.jpg", "jpg"});
  const auto text = add_item({"notes.txt", "txt"});
  const auto font = add_item({"f.ttf", "ttf"});
  // Written after add_item, so the generated photo is what the file finally holds.
  write_file(photos_ / "a.jpg", jpeg_with_exif());
  const std::string ids = fmt::format("[{},{},{}]", photo, text, font);
  // The count covers the text file too, although get_meta refuses its type below.
  EXPECT_EQ(call("reanalyze_items", R"({"ids":)" + ids + "}"), R"({"ok":3})");
  // Orientation 6 means a quarter turn, so the stored 600 x 400 is recorded as 400x600.
  EXPECT_EQ(scalar<std::string>(fmt::format("SELECT width || 'x' || height || ' ' || camera || ' ' || iso "
                                            "FROM items WHERE id={}",
                                            photo)),
            "400x600 Canon EOS R5 400");
  // Tags the block doesn't carry come back as null rather than being left out.
  EXPECT_EQ(call("get_meta", fmt::format(R"({{"id":{}}})", photo)),
            R"({"ok":{"width":400,"height":600,"orientation":6,"make":"Canon","model":"Canon EOS R5","lens":null,)"
            R"("iso":400,"shutter":"1/250","aperture":null,"focalLength":null,"dateTaken":null}})");
  EXPECT_EQ(call("get_meta", fmt::format(R"({{"id":{}}})", text)), R"({"err":"unsupported: unknown file type"})");
  // Its bytes are "x"s: the font reader says so instead of "not available yet".
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", font)), R"({"err":"corrupt: font: unknown magic"})");
}

TEST_F(MediaReaderCommands, ReadersAlreadyInPlaceAreKept) {
  // The answers don't matter here: the test never calls them and only needs an object it can
  // recognise.
  struct Marker : app::MediaReaders {
    std::expected<app::MediaMeta, std::string> read_media_meta(const std::filesystem::path&) override {
      return std::unexpected(std::string("fake"));
    }
    std::expected<app::FontInfo, std::string> read_font_info(const std::filesystem::path&) override {
      return std::unexpected(std::string("fake"));
    }
    std::expected<MediaFacts, std::string> probe_media_info(const std::filesystem::path&) override {
      return std::unexpected(std::string("fake"));
    }
  };
  auto fake = std::make_shared<Marker>();
  services_.media_readers = fake;
  app::install_media_readers(services_);
  // Compares the pointers, so a new reader of the same kind would fail too.
  EXPECT_EQ(services_.media_readers, fake);
}

}  // namespace
}  // namespace marlun::testing
