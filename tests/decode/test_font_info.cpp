// Font files, WOFF 1.0 unpacking and name records from generated fonts; the
// corpus fonts against exiftool.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zlib.h>

#include "decode/fonts/font_info.hpp"
#include "decode/media/media_probe.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/support/font_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/woff2_builder.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;
using font::Bytes;
using font::FontSpec;
using font::win_name;

namespace {

// In a U"" literal each precomposed letter is one char32_t, so copying the string gives one
// element per letter.
std::vector<char32_t> vietnamese_letters() {
  std::vector<char32_t> out;
  const std::u32string s =
      U"ĂăÂâĐđÊêÔôƠơƯưÀàẢảÃãÁáẠạẰằẲẳẴẵẮắẶặẦầẨẩẪẫẤấẬậÈèẺẻẼẽÉéẸẹỀềỂểỄễẾếỆệÌìỈỉĨĩÍíỊịÒòỎỏÕõÓóỌọỒồỔổỖỗỐốỘộ"
      U"ỜờỞởỠỡỚớỢợÙùỦủŨũÚúỤụỪừỬửỮữỨứỰựỲỳỶỷỸỹÝýỴỵ";
  return {s.begin(), s.end()};
}

// Turns success and refusal into one string, so a case table can hold both kinds of outcome.
std::string text_of(const ThumbResult<FontInfo>& r) { return r ? std::string("ok") : r.error().display(); }

// A refusal is recorded as a test failure and an empty FontInfo returned, so the caller's
// remaining comparisons still run without touching a missing value.
FontInfo info_of(const Bytes& sfnt) {
  auto r = font_info_of_sfnt(sfnt);
  EXPECT_TRUE(r) << text_of(r);
  return r ? *r : FontInfo{};
}

// Like text_of, but for the unpacking step alone: "ok" says nothing about whether the result
// parses as a font.
std::string unpack_error(const Bytes& woff) {
  auto r = font_sfnt_bytes(woff);
  return r ? std::string("ok") : r.error().display();
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) { font::set32(b, at, v); }

}  // namespace

// Reading checks the size and not the content: twelve x bytes are accepted although they are no
// font, while eleven are refused.
TEST(FontFile, SizeLimits) {
  TempDir tmp;
  write_file(tmp / "small.ttf", std::string(11, 'x'));
  EXPECT_EQ(read_font_file(tmp / "small.ttf").error().display(), "corrupt: font: empty or too small");
  write_file(tmp / "twelve.ttf", std::string(12, 'x'));
  EXPECT_TRUE(read_font_file(tmp / "twelve.ttf"));
  std::filesystem::create_directories(tmp / "dir.ttf");
  EXPECT_EQ(read_font_file(tmp / "dir.ttf").error().display(), "corrupt: font: empty or too small");
  EXPECT_TRUE(read_font_file(tmp / "missing.ttf").error().is(ThumbError::Kind::Io));
  // Sparse: nothing is read before the size is refused.
  write_file(tmp / "huge.ttf", "");
  // Growing the file by resizing makes it one byte larger than the limit without writing its
  // content.
  std::filesystem::resize_file(tmp / "huge.ttf", kFontFileMaxBytes + 1);
  EXPECT_EQ(read_font_file(tmp / "huge.ttf").error().display(), "unsupported: font: 128 MB is too large");
}

TEST(FontFile, ParserRefusalsNameWhatIsWrong) {
  Bytes random(64);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Bytes cut = font::build_font({});
  // The header takes 12 bytes and each table record 16, so 30 bytes hold the header, one record
  // and 2 bytes of the next.
  cut.resize(30);  // inside the table directory
  // A collection header, version 1.0, that lists no fonts, so even face 0 does not exist.
  Bytes empty_ttc;
  font::be32(empty_ttc, 0x74746366);
  font::be32(empty_ttc, 0x00010000);
  font::be32(empty_ttc, 0);
  // Byte 1 makes the version 1.0 and the length of 32 is right for it, so what is left to refuse
  // is the glyph count of 0.
  Bytes maxp_zero(32, 0);
  maxp_zero[1] = 1;
  // A head table is 54 bytes long, so the replacement of 53 is one byte short. The untouched font
  // at the end shows that the refusals come from the changes and not from the builder.
  const std::pair<Bytes, std::string> cases[] = {
      {random, "corrupt: font: unknown magic"},
      {cut, "corrupt: font: malformed font"},
      {empty_ttc, "corrupt: font: face index is out of bounds"},
      {font::build_font({.omit = {"head"}}), "corrupt: font: the head table is missing or malformed"},
      {font::build_font({.replace = {{"head", Bytes(53, 0)}}}),
       "corrupt: font: the head table is missing or malformed"},
      {font::build_font({.omit = {"hhea"}}), "corrupt: font: the hhea table is missing or malformed"},
      {font::build_font({.omit = {"maxp"}}), "corrupt: font: the maxp table is missing or malformed"},
      {font::build_font({.replace = {{"maxp", maxp_zero}}}), "corrupt: font: the maxp table is missing or malformed"},
      {font::build_font({}), "ok"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(text_of(font_info_of_sfnt(bytes)), want);
  // A table record pointing past the end counts as missing.
  Bytes outside = font::build_font({});
  // Table records start at byte 12 and take 16 bytes each, with the table's offset 8 bytes into
  // the record. The loop covers the nine tables of the default font.
  for (std::size_t r = 12; r < 12 + 16 * 9; r += 16)
    if (std::memcmp(outside.data() + r, "hhea", 4) == 0) put32(outside, r + 8, 0xFFFFFFF0u);
  EXPECT_EQ(text_of(font_info_of_sfnt(outside)), "corrupt: font: the hhea table is missing or malformed");
}

TEST(FontInfoNames, ChoiceAndDecodingOfNameRecords) {
  // A record is written as platform, encoding, language, name ID and raw bytes. An empty family
  // means that no record gave a usable name.
  struct Case {
    std::vector<font::NameRecord> names;
    std::optional<std::string> family;
  };
  // ID 16 is preferred to ID 1, but a name of nothing but spaces, the wide U+3000 among them,
  // counts as absent, so the third case falls back to Arial. Platform 1 records are read as Mac
  // Roman, where 0x8E is é.
  const Case cases[] = {
      {{{1, 0, 0, 1, {0x43, 0x61, 0x66, 0x8E}}}, "Café"},
      {{{1, 0, 0, 1, {0x31, 0xDB}}}, "1€"},
      {{win_name(16, u" \u3000 "), win_name(1, u"Arial")}, "Arial"},
      {{win_name(16, u"Typo"), win_name(1, u"Arial")}, "Typo"},
      // Unicode records come first whatever the table order.
      {{{1, 0, 0, 1, font::raw("Mac")}, win_name(1, u"Win")}, "Win"},
      // An unpaired surrogate does not decode: the next record is taken.
      {{win_name(1, u"\xD800x"), {1, 0, 0, 1, font::raw("Roman")}}, "Roman"},
      // A blank name ends its ID; later records of it are not tried.
      {{win_name(1, u"\t \0"), {0, 3, 0, 1, font::utf16be(u"Later")}}, std::nullopt},
      // Records of other encodings do not decode.
      {{{3, 2, 0, 1, font::raw("SJIS")}}, std::nullopt},
      // The walk ends at a platform above 4.
      {{{5, 0, 0, 1, font::raw("x")}, win_name(1, u"After")}, std::nullopt},
      {{win_name(1, u"  Trim\u00A0\n")}, "Trim"},
      {{win_name(1, u"\U0001F600")}, "\U0001F600"},
  };
  for (const auto& c : cases) {
    const auto info = info_of(font::build_font({.names = c.names}));
    EXPECT_EQ(info.family, c.family) << (c.family ? *c.family : "none");
  }

  // One record for each ID that is read. ID 17 wins over ID 2, so the style is Heavy and not Bold,
  // while the family comes from ID 1 because there is no ID 16.
  const auto all = info_of(font::build_font(
      {.names = {win_name(0, u"(c) Us"), win_name(1, u"Fam"), win_name(2, u"Bold"), win_name(4, u"Fam Bold"),
                 win_name(5, u"Version 2"), win_name(6, u"Fam-Bold"), win_name(7, u"TM"), win_name(8, u"Maker"),
                 win_name(9, u"Designer"), win_name(10, u"About"), win_name(17, u"Heavy")}}));
  EXPECT_EQ(all.family, "Fam");
  EXPECT_EQ(all.style, "Heavy");
  EXPECT_EQ(all.full_name, "Fam Bold");
  EXPECT_EQ(all.version, "Version 2");
  EXPECT_EQ(all.postscript_name, "Fam-Bold");
  EXPECT_EQ(all.trademark, "TM");
  EXPECT_EQ(all.manufacturer, "Maker");
  EXPECT_EQ(all.designer, "Designer");
  EXPECT_EQ(all.description, "About");
  EXPECT_EQ(all.copyright, "(c) Us");
  EXPECT_FALSE(all.installed);

  // A missing name table is no error: the names stay empty and the glyph and face counts are still
  // filled in.
  const auto nameless = info_of(font::build_font({.name_table = false, .glyphs = 7}));
  EXPECT_FALSE(nameless.family || nameless.style || nameless.full_name || nameless.copyright);
  EXPECT_EQ(nameless.glyphs, 7u);
  EXPECT_EQ(nameless.faces, 1u);

  // A string outside the storage area ends the walk too.
  Bytes bad = font::build_font({.names = {win_name(1, u"Gone")}});
  // The loop has no end condition of its own and relies on the built font having a name table.
  for (std::size_t r = 12;; r += 16) {
    if (std::memcmp(bad.data() + r, "name", 4) != 0) continue;
    const std::uint32_t at = font::get32(bad, r + 8);
    // The name header takes 6 bytes, and the offset is the last 16-bit field of the 12-byte record
    // after it. A high byte of 0x7F makes it at least 32512, far past the few bytes stored.
    bad[at + 6 + 10] = 0x7F;  // the record's offset
    break;
  }
  EXPECT_FALSE(info_of(bad).family);
}

TEST(FontInfoCoverage, VietnameseNeedsEveryLetter) {
  auto letters = vietnamese_letters();
  // Guards the list itself: a letter lost from the literal would otherwise weaken every check
  // below unnoticed.
  ASSERT_EQ(letters.size(), 134u);
  EXPECT_TRUE(info_of(font::build_font({.chars = letters})).vietnamese);
  auto missing = letters;
  missing.pop_back();  // ỵ
  EXPECT_FALSE(info_of(font::build_font({.chars = missing})).vietnamese);
  // The glyphs are there, but without a character map no letter leads to them.
  EXPECT_FALSE(info_of(font::build_font({.chars = letters, .cmaps = {}})).vietnamese);
  // A Macintosh subtable is not a Unicode one.
  EXPECT_FALSE(info_of(font::build_font({.chars = letters, .cmaps = {{1, 0}}})).vietnamese);
  // The pairs are platform and encoding. The Macintosh subtable comes first and must not stop the
  // search before the Unicode one is reached.
  EXPECT_TRUE(info_of(font::build_font({.chars = letters, .cmaps = {{1, 0}, {0, 4}}})).vietnamese);
}

// The face count covers the whole collection, while the names come from its first font only.
TEST(FontInfoCollection, FacesAndTheFirstFontsNames) {
  std::vector<FontSpec> fonts;
  for (char16_t c : std::u16string(u"ABCD")) fonts.push_back({.names = {win_name(1, std::u16string(1, c))}});
  const auto info = info_of(font::build_collection(fonts));
  EXPECT_EQ(info.faces, 4u);
  EXPECT_EQ(info.family, "A");
}

TEST(Woff, UnpacksToTheSameTables) {
  // The extra table is 13 bytes long so that it needs padding, and it brings the default nine
  // tables to ten.
  const Bytes sfnt =
      font::build_font({.names = {win_name(1, u"Packed")}, .chars = {'a', 'b'}, .extra = {{"OS/2", Bytes(13, 7)}}});
  ASSERT_EQ((sfnt[4] << 8) | sfnt[5], 10);
  // WOFF may also store a table uncompressed, and both forms have to give the same font.
  for (bool compress : {true, false}) {
    auto out = font_sfnt_bytes(font::build_woff(sfnt, compress));
    ASSERT_TRUE(out) << out.error().display();
    const Bytes& u = *out;
    EXPECT_EQ(font::get32(u, 0), 0x00010000u);
    // Ten tables, then the three search fields derived from that count: the largest power of two
    // not above 10 is 8, so 8 × 16 = 128, log2 8 = 3, and 160 − 128 = 32.
    EXPECT_EQ(Bytes(u.begin() + 4, u.begin() + 12), Bytes({0, 10, 0, 128, 0, 3, 0, 32}));
    for (std::size_t i = 0; i < 10; ++i) {
      const std::size_t r = 12 + 16 * i;
      // The first 8 bytes of a record are tag and checksum. The offset after them may differ, so
      // the contents are compared below through each font's own offset.
      EXPECT_EQ(Bytes(u.begin() + r, u.begin() + r + 8), Bytes(sfnt.begin() + r, sfnt.begin() + r + 8));
      const std::uint32_t at = font::get32(u, r + 8), len = font::get32(u, r + 12);
      EXPECT_EQ(len, font::get32(sfnt, r + 12));
      EXPECT_EQ(at % 4, 0u);
      const std::uint32_t src = font::get32(sfnt, r + 8);
      EXPECT_TRUE(std::equal(u.begin() + at, u.begin() + at + len, sfnt.begin() + src));
      // Only the 13-byte table: it is filled up with three zeros to reach the next multiple of
      // four.
      if (len == 13) {
        EXPECT_EQ(Bytes(u.begin() + at + 13, u.begin() + at + 16), Bytes(3, 0));
      }
    }
    EXPECT_EQ(info_of(u).family, "Packed");
  }
  // Anything else passes through untouched.
  const Bytes other = font::raw("wOFx and more bytes");
  EXPECT_EQ(font_sfnt_bytes(other).value(), other);
}

// WOFF2 comes back as a font with the same names and glyphs; one cut short,
// or with a byte of its compressed stream changed, is refused as corrupt.
TEST(Woff2, UnpacksToAFontWithTheSameFacts) {
  const Bytes sfnt = font::build_font(
      {.names = {win_name(1, u"Nén Hai"), win_name(2, u"Italic")}, .chars = {'a', 'b', 'c', U'\u1EA1'}});
  const Bytes woff2 = font::build_woff2(sfnt);
  ASSERT_EQ(font::get32(woff2, 0), 0x774F4632u);  // "wOF2"
  auto out = font_sfnt_bytes(woff2);
  ASSERT_TRUE(out) << out.error().display();
  const FontInfo unpacked = info_of(*out), plain = info_of(sfnt);
  EXPECT_EQ(unpacked.family, "Nén Hai");
  EXPECT_EQ(unpacked.style, "Italic");
  EXPECT_EQ(unpacked.glyphs, plain.glyphs);
  auto face = FontFace::parse(*out);
  ASSERT_TRUE(face) << face.error().display();
  // Glyph 0 is the one for missing characters, so any other number shows that the character map
  // survived the unpacking.
  EXPECT_NE(face->glyph_of(U'\u1EA1'), 0u);

  Bytes cut(woff2.begin(), woff2.begin() + static_cast<std::ptrdiff_t>(woff2.size() / 2));
  Bytes no_tables = woff2;
  no_tables[12] = no_tables[13] = 0;  // numTables
  for (const Bytes& bad : {cut, no_tables}) {
    auto refused = font_sfnt_bytes(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "corrupt: WOFF2: malformed font");
  }
}

TEST(Woff, HostileHeadersAndTables) {
  const Bytes good = font::build_woff(font::build_font({}));
  // Works on a fresh copy each time, so a case differs from the accepted file by its own change
  // only.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  auto header16 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  };
  // The unpacked size from the header. The refusals for 0 and 513 tables repeat it in their text.
  const std::uint32_t total = font::get32(good, 16);
  // The first directory entry, at 44: tag, offset, compLength, origLength, checksum.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(good.begin(), good.begin() + 19), "corrupt: WOFF: truncated"},
      {with([&](Bytes& b) { header16(b, 12, 0); }), fmt::format("corrupt: WOFF: 0 tables, {} bytes", total)},
      {with([&](Bytes& b) { header16(b, 12, 513); }), fmt::format("corrupt: WOFF: 513 tables, {} bytes", total)},
      {with([&](Bytes& b) { put32(b, 16, 268435457); }), "corrupt: WOFF: 9 tables, 268435457 bytes"},
      {with([&](Bytes& b) { header16(b, 12, 400); }), "corrupt: WOFF: truncated"},
      {with([&](Bytes& b) { put32(b, 48, static_cast<std::uint32_t>(b.size())); }),
       "corrupt: WOFF: table outside the file"},
      {with([&](Bytes& b) { put32(b, 48, 0xFFFFFFFFu); }), "corrupt: WOFF: table outside the file"},
      {with([&](Bytes& b) { put32(b, 56, 0x0FFFFFFFu); }), "corrupt: WOFF: tables too large"},
      {with([&](Bytes& b) { put32(b, 56, font::get32(b, 52) - 1); }),
       "corrupt: WOFF: compressed table larger than original"},
      {font::raw("wOF2 anything at all"), "corrupt: WOFF2: malformed font"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(unpack_error(bytes), want);
}

TEST(Woff, InflatedTablesMustHaveTheirLength) {
  // One table: 4000 bytes of zlib-compressed 'A'.
  const Bytes table(4000, 'A');
  // compress2 takes the buffer's capacity in size and puts the length it used there, so the buffer
  // is cut to that length afterwards.
  uLongf size = compressBound(4000);
  Bytes z(size);
  ASSERT_EQ(compress2(z.data(), &size, table.data(), 4000, 9), Z_OK);
  z.resize(size);
  // Builds a file with a single table. The claimed length is passed apart from the stored bytes,
  // so the two can be made to disagree.
  auto woff = [&](const Bytes& stored, std::uint32_t orig) {
    Bytes b;
    font::be32(b, 0x774F4646);
    font::be32(b, 0x00010000);
    font::be32(b, 0);
    font::be16(b, 1);
    font::be16(b, 0);
    // The unpacked size must match the claim too: 12 header bytes, one record of 16 and the table,
    // so 4028 for 4000.
    font::be32(b, 12 + 16 + orig);
    b.resize(44, 0);
    font::be32(b, 0x41414141);
    // The data follows the 44-byte header and the one 20-byte directory entry.
    font::be32(b, 64);
    font::be32(b, static_cast<std::uint32_t>(stored.size()));
    font::be32(b, orig);
    font::be32(b, 0);
    b.insert(b.end(), stored.begin(), stored.end());
    return b;
  };
  EXPECT_EQ(unpack_error(woff(z, 4000)), "ok");
  // Both directions count: at 4001 the stream ends one byte early, at 3999 it still has a byte to
  // give.
  EXPECT_EQ(unpack_error(woff(z, 4001)), "corrupt: WOFF: table size mismatch");
  EXPECT_EQ(unpack_error(woff(z, 3999)), "corrupt: WOFF: table size mismatch");
  // A tiny stream claiming a 200 MB table fails without holding 200 MB.
  EXPECT_EQ(unpack_error(woff(z, 200'000'000)), "corrupt: WOFF: table size mismatch");
  Bytes cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2));
  // rfind from position 0 tests the start of the text only, since what zlib reports after it is
  // left open.
  EXPECT_EQ(unpack_error(woff(cut, 4000)).rfind("corrupt: WOFF: zlib ", 0), 0u);
  Bytes garbage(z.size(), 0xFF);
  EXPECT_EQ(unpack_error(woff(garbage, 4000)).rfind("corrupt: WOFF: zlib ", 0), 0u);
}

TEST(FontProbe, ParsesOnlyAndAnswersTheCardSize) {
  TempDir tmp;
  const Bytes woff = font::build_woff(font::build_font({}));
  write_file(tmp / "f.woff", std::string(woff.begin(), woff.end()));
  auto p = probe_media_info(tmp / "f.woff", {});
  ASSERT_TRUE(p) << p.error().display();
  // A font has no pixel size of its own, so the probe answers with a fixed square.
  EXPECT_EQ(p->width, 600u);
  EXPECT_EQ(p->height, 600u);
  EXPECT_FALSE(p->duration_ms || p->camera || p->frame_count);
  write_file(tmp / "r.ttf", std::string(40, '\x5A'));
  EXPECT_EQ(probe_media_info(tmp / "r.ttf", {}).error().display(), "corrupt: font: unknown magic");
}

TEST(FontSystem, DejaVuSansCoversVietnamese) {
  const std::filesystem::path path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  auto info = read_font_info(path);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->family, "DejaVu Sans");
  EXPECT_EQ(info->style, "Book");
  EXPECT_TRUE(info->vietnamese);
  EXPECT_GT(info->glyphs, 1000u);
}

// Uses the shared corpus and exiftool: the names exiftool reads agree.
TEST(FontCorpus, NamesMatchExiftool) {
  auto dir = corpus_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "font")) GTEST_SKIP() << "no corpus";
  if (!have_exiftool()) GTEST_SKIP() << "no exiftool";
  int compared = 0;
  for (const auto& file : corpus_files(*dir / "font")) {
    SCOPED_TRACE(file.filename().string());
    auto info = read_font_info(file);
    // This file is expected to fail and is passed over before the checks that need a parsed font.
    if (file.filename() == "Font.ttf") {
      // exiftool's own test file keeps only its name table: every other table
      // record points past its 1252 bytes, so the face does not parse and no
      // name is read (exiftool reads the name table alone).
      EXPECT_EQ(text_of(info), "corrupt: font: the head table is missing or malformed");
      continue;
    }
    ASSERT_TRUE(info) << text_of(info);
    EXPECT_GT(info->glyphs, 0u);
    EXPECT_EQ(info->faces, file.extension() == ".ttc" ? 2u : 1u);
    const auto tool = exiftool_json(file);
    // Without a JSON object from the tool there is nothing to compare, but the checks above have
    // already run for this file.
    if (!tool.is_object()) continue;
    // exiftool names ID 1 FontFamily and ID 16 PreferredFamily; ours prefers 16.
    const std::pair<std::optional<std::string>, std::vector<const char*>> fields[] = {
        {info->family, {"PreferredFamily", "FontFamily"}},
        {info->full_name, {"FontName"}},
        {info->postscript_name, {"PostScriptFontName"}},
        {info->copyright, {"Copyright"}},
        {info->trademark, {"Trademark"}},
        {info->manufacturer, {"Manufacturer"}},
        {info->designer, {"Designer"}},
    };
    // Only the first key that the tool reports is compared. The order therefore matters:
    // PreferredFamily has to come before FontFamily to match the preference for ID 16.
    for (const auto& [ours, keys] : fields) {
      for (const char* key : keys) {
        if (!tool.contains(key)) continue;
        const auto& v = tool[key];
        EXPECT_EQ(ours.value_or("<none>"), v.is_string() ? v.get<std::string>() : v.dump()) << key;
        ++compared;
        break;
      }
    }
  }
  // Keeps the test from passing when the tool's output matched no key at all.
  EXPECT_GT(compared, 10);
}
