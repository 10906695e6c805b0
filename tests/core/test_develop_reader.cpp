/*
 * Tests the reading of photo develop settings from the bottom up: XML references, attributes and
 * tags first, then the two settings parsers, then the loader that picks a source for a given
 * image. Most parser tests are tables of input and expected output, while the loader tests build
 * small directories out of synthetic packets and sidecars. Loader results have two layers, an
 * error or a success that may still hold no settings, so the tests check both before reading
 * fields. The last tests compare against exiftool and a corpus directory, and skip themselves when
 * either is absent.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/sidecars/develop_reader.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

namespace {

using Map = std::map<std::string, std::string>;

// Both arguments are pasted in verbatim, so a caller escapes its own text. The attributes land
// inside the rdf:Description tag and the body becomes its content, which lets one helper produce
// both forms in which a setting can be stored.
std::string packet(const std::string& description_attrs, const std::string& body = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" " +
         description_attrs + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A JPEG-looking file: some bytes around the packets, which the scan does not parse.
std::string image_bytes(const std::vector<std::string>& packets, std::size_t padding = 64) {
  std::string out = "\xFF\xD8\xFF\xE1";
  out += std::string(padding, '\0');
  for (const auto& p : packets) out += "http://ns.adobe.com/xap/1.0/\0" + p + std::string(padding, '\x01');
  out += "\xFF\xD9";
  return out;
}

// A larger number means an older file. Tests set times explicitly because files written moments
// apart could otherwise share a timestamp or be ordered by write speed.
void set_mtime(const fs::path& p, int seconds_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

using marlun::testing::have_tool;

}  // namespace

// A reference that is unknown, malformed or out of range stays in the text as it was, so no input
// is lost or rejected. The length limit counts the bytes between & and the semicolon: #x0000041
// has 9 and decodes to A. In "&&lt;" the first ampersand starts nothing valid and is kept, yet the
// reference right after it is still decoded.
TEST(UnescapeXml, SinglePassReferences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&amp;lt;", "&lt;"},  // one pass only
      {"&#x41;", "A"},
      {"&#x4a;&#x4A;", "JJ"},
      {"&#X41;", "&#X41;"},  // upper-case X is not a hexadecimal reference
      {"&#65;", "A"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&nbsp;", "&nbsp;"},
      {"&;", "&;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#xD800;", "&#xD800;"},          // surrogate
      {"&#x110000;", "&#x110000;"},      // beyond Unicode
      {"&#x0000041;", "A"},              // name of 9 bytes still counts
      {"&#x00000041;", "&#x00000041;"},  // 10 bytes is too long
      {"a & b; c", "a & b; c"},
      {"&lt", "&lt"},
      {"&&lt;", "&<"},
      {"&#12a;", "&#12a;"},
      {"x&amp;", "x&"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unescape_xml(in), want) << in;
}

// Repeated names are all returned in source order, so choosing between them is left to the code
// that uses the list. A missing closing quote ends the value at the end of the input, and stray
// slashes or equals signs are stepped over.
TEST(ParseTagAttributes, QuotedOnlyInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {R"( a="1" b='2')", {{"a", "1"}, {"b", "2"}}},
      {R"( a = "x&amp;y" )", {{"a", "x&y"}}},
      {R"( a=1 b="2")", {{"b", "2"}}},  // unquoted value dropped, "1" read as a name
      {R"( a b="x")", {{"b", "x"}}},
      {R"( ="x" c="y")", {{"c", "y"}}},
      {R"( a="unterminated)", {{"a", "unterminated"}}},
      {R"(/ a="1" /)", {{"a", "1"}}},
      {R"( a="1" a="2")", {{"a", "1"}, {"a", "2"}}},
      {R"( a='he said "hi"')", {{"a", "he said \"hi\""}}},
      {"\ta=\n\"v\"", {{"a", "v"}}},
      {"", {}},
      {" = = =", {}},
  };
  // The input is streamed into the failure message, since a loop over a table would otherwise not
  // tell which case broke.
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_tag_attributes(in), want) << in;
}

namespace {
// Carries the tag fields under test as strings of its own. The defaulted comparison lets whole
// vectors be checked with one EXPECT_EQ; the start and end offsets are left out here and checked
// separately.
struct Tok {
  std::string name;
  std::string attrs;
  bool closing;
  bool self_closing;
  friend bool operator==(const Tok&, const Tok&) = default;
};
}  // namespace

// The attribute text keeps its leading white space but not the slash of a self-closing tag. A >
// inside quotes does not end a tag, and a tag that never reaches its > yields nothing, while the
// tags before it are kept. Comments, declarations and processing instructions produce no token.
TEST(ScanTags, TolerantTokens) {
  const auto scan = [](std::string_view text) {
    std::vector<Tok> out;
    for (const auto& t : scan_tags(text))
      out.push_back({std::string(t.name), std::string(t.attributes), t.closing, t.self_closing});
    return out;
  };
  const std::vector<std::pair<std::string, std::vector<Tok>>> cases = {
      {"<a>text</a>", {{"a", "", false, false}, {"a", "", true, false}}},
      {"<a b=\"1\"/>", {{"a", " b=\"1\"", false, true}}},
      {"<?xml version=\"1.0\"?><!DOCTYPE x><a/>", {{"a", "", false, true}}},
      {"<!-- <b> --><c>", {{"c", "", false, false}}},
      {"<!-- unterminated <b>", {}},
      {"<a x='>'>", {{"a", " x='>'", false, false}}},
      {"<a x=\"'\">", {{"a", " x=\"'\"", false, false}}},
      {"<>", {{"", "", false, false}}},
      {"<a><", {{"a", "", false, false}}},
      {"<a><b", {{"a", "", false, false}}},
      {"<a x=\"unterminated>", {}},
      {"<a\xC2\xA0x=\"1\">", {{"a", "\xC2\xA0x=\"1\"", false, false}}},  // no-break space ends the name
      {"</crs:Foo >", {{"crs:Foo", " ", true, false}}},
      {"<!x", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(scan(in), want) << in;
  // Offsets are half-open: <x> occupies bytes 2 to 4, so its end is 5, and </x> starts at 7 and
  // ends at 11. The content between two tags is therefore the range from the first end to the
  // second start, here "cd".
  const std::string text = "ab<x>cd</x>";
  auto t = scan_tags(text);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].start, 2u);
  EXPECT_EQ(t[0].end, 5u);
  EXPECT_EQ(t[1].start, 7u);
  EXPECT_EQ(t[1].end, 11u);
}

// Keys lose their crs: prefix, which is matched with its exact case. An element's content is
// trimmed at both ends, and nested markup is returned as markup rather than flattened. Plain text
// is unescaped once, so "a &amp;lt; b" becomes "a &lt; b". A self-closing element or an empty name
// adds no entry.
TEST(ParseCrsSettings, AttributesElementsAndFirstWins) {
  // The line breaks inside the sequence must survive, while those that the case below puts around
  // it must be trimmed away.
  const std::string seq = "<rdf:Seq>\n <rdf:li>0, 0</rdf:li>\n <rdf:li>255, 255</rdf:li>\n</rdf:Seq>";
  const std::vector<std::pair<std::string, Map>> cases = {
      {packet("crs:Exposure2012=\"+0.50\" crs:Temperature=\"5500\""),
       {{"Exposure2012", "+0.50"}, {"Temperature", "5500"}}},
      {packet("", "<crs:ToneCurvePV2012>\n  " + seq + "\n  </crs:ToneCurvePV2012>"), {{"ToneCurvePV2012", seq}}},
      {packet("crs:Exposure2012=\"1\"", "<crs:Exposure2012>2</crs:Exposure2012>"), {{"Exposure2012", "1"}}},
      {packet("", "<crs:Exposure2012>2</crs:Exposure2012><crs:Exposure2012>3</crs:Exposure2012>"),
       {{"Exposure2012", "2"}}},
      {packet("CRS:Exposure2012=\"1\" cr:Tint=\"3\""), {}},
      {packet("", "<crs:Name> a &amp;lt; b </crs:Name>"), {{"Name", "a &lt; b"}}},
      {packet("", "<crs:Empty/><crs:>x</crs:>"), {}},
      // An unmatched element is skipped; what lies inside it is read as usual.
      {packet("", "<crs:Open><rdf:Description crs:Inner=\"1\"/>"), {{"Inner", "1"}}},
      // Attributes of a property element are not read, nor tags inside it twice.
      {packet("", "<crs:Look crs:Hidden=\"1\"><x crs:Deep=\"2\"/></crs:Look>"), {{"Look", "<x crs:Deep=\"2\"/>"}}},
      {packet("crs:Zeta=\"z\" crs:alpha=\"a\" crs:Beta=\"b\""), {{"Beta", "b"}, {"Zeta", "z"}, {"alpha", "a"}}},
      {"no markup at all", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_crs_settings(in), want) << in;
  // Byte order: upper-case keys before lower-case ones.
  auto m = parse_crs_settings(packet("crs:b=\"1\" crs:B=\"2\" crs:a=\"3\""));
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
}

// An entry counts only while at least one DL or SL is open. With <DL><DL></DL> the depth goes 1,
// 2, 1, so the entry that follows is still inside; a self-closed <DL/> opens nothing. Duplicates
// resolve differently at two levels: among entries with the same key the first wins, but within
// one tag the last K and the last V win. An entry without V gets an empty value, one without K is
// dropped.
TEST(ParseCaptureOneSettings, EntriesInsideListsOnly) {
  const std::vector<std::pair<std::string, Map>> cases = {
      {"<?xml version=\"1.0\"?><DL><E K=\"Exposure\" V=\"0.5\"/><E K=\"Saturation\" V=\"a&amp;b\"/></DL>",
       {{"Exposure", "0.5"}, {"Saturation", "a&b"}}},
      {"<E K=\"Outside\" V=\"1\"/><SL><E K=\"In\" V=\"2\"/></SL><E K=\"After\" V=\"3\"/>", {{"In", "2"}}},
      {"<DL/><E K=\"NotOpened\" V=\"1\"/>", {}},
      {"<DL><E K=\"NoValue\"/><E V=\"no key\"/></DL>", {{"NoValue", ""}}},
      {"<DL><E K=\"A\" V=\"1\"/><E K=\"A\" V=\"2\"/></DL>", {{"A", "1"}}},
      {"<DL><E K=\"A\" K=\"B\" V=\"1\" V=\"2\"/></DL>", {{"B", "2"}}},
      {"</DL></DL><E K=\"A\" V=\"1\"/>", {}},  // depth never below zero
      {"<DL><DL></DL><E K=\"Nested\" V=\"1\"/></DL>", {{"Nested", "1"}}},
      {"<dl><E K=\"Case\" V=\"1\"/></dl>", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_capture_one_settings(in), want) << in;
}

// The cap is inclusive: 16 * 1024 * 1024 = 16777216 bytes are accepted and one byte more is an Io
// error, not a truncated result.
TEST(ReadFileCapped, SixteenMebibytesAndNotOneMore) {
  TempDir tmp;
  write_file(tmp / "exact", std::string(kDevelopFileCap, 'a'));
  write_file(tmp / "over", std::string(kDevelopFileCap + 1, 'a'));
  auto ok = read_file_capped(tmp / "exact");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->size(), kDevelopFileCap);
  auto over = read_file_capped(tmp / "over");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(CoreError::Kind::Io));
  EXPECT_NE(over.error().display().find("file larger than 16777216 bytes"), std::string::npos)
      << over.error().display();
  EXPECT_FALSE(read_file_capped(tmp / "missing"));
  // The byte FF cannot occur in UTF-8, so it comes back as U+FFFD, encoded as EF BF BD. The two
  // letters before it show that valid text around a bad byte is untouched.
  write_file(tmp / "bad", std::string("\xEF\xBB\xBFok\xFF", 6));
  EXPECT_EQ(*read_text_lossy(tmp / "bad"), "\xEF\xBB\xBFok\xEF\xBF\xBD");  // BOM kept, bad byte replaced
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own TempDir.
// Within a single test the files accumulate, and later steps often depend on what earlier ones
// left behind.
class LoadDevelopSettings : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) { return tmp_ / name; }
  TempDir tmp_;
};

TEST_F(LoadDevelopSettings, EmbeddedPacketWinsOverSidecarForScannedTypes) {
  // The mixed-case JPEG entry shows that the extension is matched without regard to case.
  for (std::string ext : {"jpg", "JPEG", "png", "webp", "tif", "tiff", "dng", "psd"}) {
    const fs::path image = at("IMG." + ext);
    write_file(image, image_bytes({packet("crs:Exposure2012=\"+1.00\"")}));
    write_file(at("IMG.xmp"), packet("crs:Exposure2012=\"-2.00\""));
    auto r = load_develop_settings(image);
    // The first check rules out an error, the second an empty result. Both must hold before the
    // fields are read.
    ASSERT_TRUE(r && *r) << ext;
    EXPECT_EQ((*r)->source, DevelopSource::Lightroom);
    // An embedded packet has no origin, since the settings came from the image itself; only a
    // separate settings file is reported there.
    EXPECT_FALSE((*r)->origin) << ext;
    EXPECT_EQ((*r)->settings, (Map{{"Exposure2012", "+1.00"}})) << ext;
    fs::remove(image);
  }
}

TEST_F(LoadDevelopSettings, RawFilesAreNotScannedAndUseTheirSidecar) {
  write_file(at("IMG_0001.CR2"), image_bytes({packet("crs:Exposure2012=\"+1.00\"")}));
  // The packet inside the raw file has valid settings, so an empty result here proves that it was
  // not looked at. The sidecar is written only afterwards.
  EXPECT_EQ(*load_develop_settings(at("IMG_0001.CR2")), std::nullopt);
  write_file(at("IMG_0001.xmp"), packet("crs:Exposure2012=\"+0.50\""));
  auto r = load_develop_settings(at("IMG_0001.CR2"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->origin, at("IMG_0001.xmp"));
  EXPECT_EQ((*r)->settings, (Map{{"Exposure2012", "+0.50"}}));
}

TEST_F(LoadDevelopSettings, SidecarCandidatesInOrder) {
  const fs::path image = at("IMG_0002.NEF");
  write_file(image, "raw");
  // Only the full-name form exists.
  write_file(at("IMG_0002.NEF.xmp"), packet("crs:Tint=\"3\""));
  auto r = load_develop_settings(image);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->origin, at("IMG_0002.NEF.xmp"));
  // The upper-case extension comes before it.
  write_file(at("IMG_0002.XMP"), packet("crs:Tint=\"2\""));
  r = load_develop_settings(image);
  EXPECT_EQ((*r)->origin, at("IMG_0002.XMP"));
  // A directory and an oversized file are passed over.
  fs::create_directory(at("IMG_0002.xmp"));
  r = load_develop_settings(image);
  EXPECT_EQ((*r)->origin, at("IMG_0002.XMP"));
  // The packet at the front is still valid and only trailing spaces push the file over the cap, so
  // it is passed over for its size and not for its content.
  write_file(at("IMG_0002.XMP"), packet("crs:Tint=\"2\"") + std::string(kDevelopFileCap, ' '));
  r = load_develop_settings(image);
  EXPECT_EQ((*r)->origin, at("IMG_0002.NEF.xmp"));
  // A sidecar without camera-raw settings gives way to the next one.
  fs::remove(at("IMG_0002.xmp"));
  write_file(at("IMG_0002.xmp"), packet("xmp:Rating=\"3\""));
  r = load_develop_settings(image);
  EXPECT_EQ((*r)->origin, at("IMG_0002.NEF.xmp"));
}

TEST_F(LoadDevelopSettings, PacketRules) {
  // Only the second packet has settings: it decides.
  write_file(at("a.jpg"), image_bytes({packet("xmp:Rating=\"1\""), packet("crs:Vibrance=\"7\"")}));
  EXPECT_EQ((*load_develop_settings(at("a.jpg")))->settings, (Map{{"Vibrance", "7"}}));
  // A packet without its end runs to the end of the bytes read.
  write_file(at("b.jpg"), "junk<x:xmpmeta><rdf:Description crs:Clarity=\"4\"/>");
  EXPECT_EQ((*load_develop_settings(at("b.jpg")))->settings, (Map{{"Clarity", "4"}}));
  // Bytes beyond 8 MiB of a JPEG are never seen, while a TIFF is read to 64 MiB.
  const std::string far = std::string(8u << 20, '\0') + packet("crs:Vibrance=\"9\"");
  write_file(at("c.jpg"), far);
  EXPECT_EQ(*load_develop_settings(at("c.jpg")), std::nullopt);
  write_file(at("c.tif"), far);
  EXPECT_EQ((*load_develop_settings(at("c.tif")))->settings, (Map{{"Vibrance", "9"}}));
  // A packet that starts before the limit is cut by it: its settings lie past the bytes read.
  write_file(at("d.jpg"), std::string((8u << 20) - 60, '\0') + packet("crs:Vibrance=\"5\""));
  EXPECT_EQ(*load_develop_settings(at("d.jpg")), std::nullopt);
}

// Candidates are named after the full image name plus .cos and lie in the Settings directories
// under CaptureOne. The modification time decides between them, not the number in the directory
// name.
TEST_F(LoadDevelopSettings, CaptureOneNewestSettingsFile) {
  const fs::path image = at("IMG_0001.CR2");
  write_file(image, "raw");
  fs::create_directories(at("CaptureOne/Settings153"));
  fs::create_directories(at("CaptureOne/Settings160"));
  fs::create_directories(at("CaptureOne/Cache"));
  write_file(at("CaptureOne/Settings153/IMG_0001.CR2.cos"), "<SL><E K=\"Exposure\" V=\"1\"/></SL>");
  write_file(at("CaptureOne/Settings160/IMG_0001.CR2.cos"), "<SL><E K=\"Exposure\" V=\"2\"/></SL>");
  write_file(at("CaptureOne/Cache/IMG_0001.CR2.cos"), "<SL><E K=\"Exposure\" V=\"3\"/></SL>");
  set_mtime(at("CaptureOne/Settings153/IMG_0001.CR2.cos"), 100);
  set_mtime(at("CaptureOne/Settings160/IMG_0001.CR2.cos"), 50);
  // The Cache copy is made the newest on purpose: if directories with other names were considered,
  // it would win and the value would be 3.
  set_mtime(at("CaptureOne/Cache/IMG_0001.CR2.cos"), 1);
  auto r = load_develop_settings(image);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source, DevelopSource::CaptureOne);
  EXPECT_EQ((*r)->origin, at("CaptureOne/Settings160/IMG_0001.CR2.cos"));
  EXPECT_EQ((*r)->settings, (Map{{"Exposure", "2"}}));

  // Equal times: the first in listing order.
  const auto t = fs::last_write_time(at("CaptureOne/Settings160/IMG_0001.CR2.cos"));
  fs::last_write_time(at("CaptureOne/Settings153/IMG_0001.CR2.cos"), t);
  std::string first;
  // The order of a directory listing is unspecified, so the expected winner is determined at run
  // time from the same kind of listing instead of being fixed in the test.
  for (const auto& e : fs::directory_iterator(at("CaptureOne")))
    if (e.path().filename().string().starts_with("Settings")) {
      first = e.path().filename().string();
      break;
    }
  r = load_develop_settings(image);
  EXPECT_EQ((*r)->origin, at("CaptureOne/" + first + "/IMG_0001.CR2.cos"));

  // A camera-raw sidecar comes first.
  write_file(at("IMG_0001.xmp"), packet("crs:Exposure2012=\"1\""));
  EXPECT_EQ((*load_develop_settings(image))->source, DevelopSource::Lightroom);
  fs::remove(at("IMG_0001.xmp"));

  // The newest file without entries gives nothing; no other file is tried.
  write_file(at("CaptureOne/Settings160/IMG_0001.CR2.cos"), "<SL></SL>");
  // Set after the rewrite, because writing changes the modification time. Settings153 still holds
  // a usable entry, so an empty result shows that there is no fallback to an older file.
  set_mtime(at("CaptureOne/Settings160/IMG_0001.CR2.cos"), 0);
  EXPECT_EQ(*load_develop_settings(image), std::nullopt);
}

// An image without settings, or even one that does not exist, is an ordinary empty result. Only a
// path that does not end in a file name is an error: the root, one ending in "..", and one with a
// trailing slash.
TEST_F(LoadDevelopSettings, NothingAndBadPaths) {
  write_file(at("plain.jpg"), "no xmp here");
  EXPECT_EQ(*load_develop_settings(at("plain.jpg")), std::nullopt);
  EXPECT_EQ(*load_develop_settings(at("missing.CR2")), std::nullopt);
  for (const fs::path& p : {fs::path("/"), tmp_.path() / "..", tmp_.path() / "sub" / ""}) {
    auto r = load_develop_settings(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().display().starts_with("invalid argument: not a file path: ")) << r.error().display();
  }
  // A file name that is not UTF-8 still gets its embedded scan but no sidecar.
  const fs::path odd = at(std::string("x\xFF.jpg"));
  write_file(odd, packet("crs:Tint=\"1\""));
  EXPECT_EQ((*load_develop_settings(odd))->settings, (Map{{"Tint", "1"}}));
  const fs::path odd_raw = at(std::string("y\xFF.CR2"));
  write_file(odd_raw, "raw");
  // This sidecar matches the raw file's stem byte for byte and has settings, so the empty result
  // comes from the name alone.
  write_file(at(std::string("y\xFF.xmp")), packet("crs:Tint=\"1\""));
  EXPECT_EQ(*load_develop_settings(odd_raw), std::nullopt);
}

TEST_F(LoadDevelopSettings, ReadsWhatExiftoolWrites) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const fs::path xmp = at("IMG_0009.xmp");
  // Single quotes keep the shell from acting on the spaces, ampersand and angle brackets. For the
  // curve, = sets the first point and each += appends one, four in all. ColorTemperature is
  // exiftool's name for the property that is stored, and read back below, as Temperature.
  const std::string write = fmt::format(
      "exiftool -q -o '{}' -XMP-crs:Exposure2012=+0.50 -XMP-crs:ColorTemperature=5500 '-XMP-crs:ToneCurvePV2012=0, 0' "
      "'-XMP-crs:ToneCurvePV2012+=64, 60' '-XMP-crs:ToneCurvePV2012+=128, 128' '-XMP-crs:ToneCurvePV2012+=255, 255' "
      "'-XMP-crs:CameraProfile=A & <B>'",
      xmp.string());
  ASSERT_EQ(marlun::testing::run_shell(write).second, 0) << write;
  write_file(at("IMG_0009.CR2"), "raw");
  auto r = load_develop_settings(at("IMG_0009.CR2"));
  ASSERT_TRUE(r && *r);
  const Map& m = (*r)->settings;
  EXPECT_EQ(m.at("Exposure2012"), "+0.50");
  EXPECT_EQ(m.at("Temperature"), "5500");
  // These characters must be escaped inside the XML, so getting them back unchanged covers
  // unescaping on a file from another writer.
  EXPECT_EQ(m.at("CameraProfile"), "A & <B>");
  ASSERT_TRUE(m.count("ToneCurvePV2012"));
  const std::string& curve = m.at("ToneCurvePV2012");
  EXPECT_TRUE(curve.starts_with("<rdf:Seq>")) << curve;
  const auto groups = group_develop_settings(**r);
  // Asserted, not just expected, because the next line indexes the third group. The summary shows
  // the curve as its number of points instead of its markup.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2], (DevelopGroup{"Curve", {{"ToneCurvePV2012", "4 items"}}}));
}

TEST_F(LoadDevelopSettings, CorpusSidecarsNeverFail) {
  const fs::path corpus = "/work/shared/corpus/xmp";
  std::error_code ec;
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus";
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus, ec)) {
    if (!e.is_regular_file()) continue;
    auto text = read_text_lossy(e.path());
    if (!text) continue;
    ++files;
    for (const auto& [k, v] : parse_crs_settings(*text)) {
      // A key must occur literally in the text it was read from, which guards against invented or
      // altered names without knowing the expected settings.
      EXPECT_NE(text->find(k), std::string::npos) << e.path();
      if (v.starts_with('<')) {
        EXPECT_FALSE(v.ends_with(' ') || v.ends_with('\n')) << e.path();
      }
    }
  }
  // Keeps the test from passing when the corpus is empty or nothing in it could be read.
  EXPECT_GT(files, 0u);
}

namespace {

// Cuts at the same 8 MiB as the JPEG scan, so a JPEG whose settings lie beyond it is left out of
// the comparison instead of being counted as a failure.
std::string read_head_for_test(const fs::path& p) {
  std::string out = marlun::testing::read_file(p);
  if (out.size() > (8u << 20)) out.resize(8u << 20);
  return out;
}

// Succeeds only if the whole text is a number: "+0.50" gives 0.5, while "0, 0" stops at the comma
// and gives nothing. The copy into a string is needed because strtod reads up to a terminator,
// which a string_view does not guarantee.
std::optional<double> as_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const std::string text(s);
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// The corpus files that carry camera-raw settings read as exiftool reads them.
TEST(LoadDevelopSettingsCorpus, AgreesWithExiftool) {
  const fs::path corpus = "/work/shared/corpus";
  std::error_code ec;
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus";
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  std::size_t files = 0;
  std::size_t compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus, ec)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || !(ext == ".jpg" || ext == ".tif" || ext == ".psd" || ext == ".xmp")) continue;
    auto bytes = read_head_for_test(e.path());
    // From here on a file is expected to yield settings, so files that do not mention the prefix
    // must be skipped first.
    if (bytes.find("crs:") == std::string::npos) continue;
    SCOPED_TRACE(e.path().string());
    std::map<std::string, std::string> ours;
    if (ext == ".xmp") {
      ours = parse_crs_settings(*read_text_lossy(e.path()));
    } else {
      auto r = load_develop_settings(e.path());
      ASSERT_TRUE(r && *r);
      ours = (*r)->settings;
    }
    ASSERT_FALSE(ours.empty());
    ++files;
    const std::string out =
        marlun::testing::run_shell(fmt::format("exiftool -j -n -XMP-crs:all '{}'", e.path().string())).first;
    auto j = json::parse_value(out);
    ASSERT_TRUE(j && j->is_array() && !j->as_array().empty()) << out;
    std::size_t theirs = 0;
    std::size_t found = 0;
    for (const auto& m : j->as_array()[0].as_object()) {
      // exiftool adds this key itself; counting it would distort the ratio checked at the end.
      if (m.key == "SourceFile") continue;
      ++theirs;
      auto it = ours.find(m.key);
      if (it == ours.end()) continue;  // exiftool renames a few properties
      ++found;
      if (m.value.is_string()) {
        // Structured values are kept as markup on our side and have no equal text in exiftool's
        // output, so they count as found but are not compared.
        if (it->second.starts_with('<')) continue;
        EXPECT_EQ(it->second, m.value.as_string()) << m.key;
        ++compared;
      } else if (m.value.is_number()) {
        // JSON numbers arrive as float, signed or unsigned, and are brought to double. Comparing
        // as numbers is necessary because "+0.50" and 0.5 differ as text.
        const double want = m.value.kind() == json::Value::Kind::Float ? m.value.as_float()
                            : m.value.kind() == json::Value::Kind::Int ? static_cast<double>(m.value.as_int())
                                                                       : static_cast<double>(m.value.as_uint());
        auto got = as_number(it->second);
        ASSERT_TRUE(got) << m.key << " " << it->second;
        EXPECT_DOUBLE_EQ(*got, want) << m.key;
        ++compared;
      }
    }
    // Requires 80 percent of exiftool's keys without dividing: with 10 keys, 8 found gives 80 >=
    // 80 and passes, 7 fails. Zero keys would pass too.
    EXPECT_GE(found * 10, theirs * 8) << found << " of " << theirs;
  }
  // These minimums stop the test from succeeding after comparing next to nothing, for example if
  // the filter above skipped nearly all files.
  EXPECT_GE(files, 5u);
  EXPECT_GT(compared, 50u);
}
