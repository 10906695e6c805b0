/*
 * Checks the writing of develop presets and styles, from choosing the entries to the file on disk.
 * Settings maps are built in memory and written as documents, which are compared with exact text,
 * read back by the matching parser and, where installed, judged by xmllint and exiftool. The two
 * markup checks have tables of their own, since they decide which names and values may enter a
 * document. Further tests cover the choice of the preset group from a folder and the saving of
 * files, where names are made legal, existing files are kept and failed writes are cleaned up.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/sidecars/develop_preset.hpp"
#include "core/sidecars/develop_reader.hpp"
#include "tests/core/develop_options.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

namespace {

// The source tag matters: the preset writer goes by it and refuses settings of another format.
DevelopSettings lightroom(std::map<std::string, std::string> kv) {
  return DevelopSettings{std::nullopt, std::move(kv), DevelopSource::Lightroom};
}

using marlun::testing::all_off;
using marlun::testing::have_tool;

// True when xmllint accepts the file; the tool's complaint goes to the test log.
bool xmllint_accepts(const fs::path& file) {
  return marlun::testing::run_shell(fmt::format("xmllint --noout '{}'", file.string())).second == 0;
}

// The document with its one random part, the UUID, made fixed.
std::string without_uuid(const std::string& doc) {
  // Matches only upper-case version 4 UUIDs: the third group starts with 4, the fourth with 8, 9,
  // A or B. Any other form stays in the text and fails the comparison, so the golden tests check
  // the UUID's shape too.
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  return std::regex_replace(doc, uuid, "UUID");
}

// Stops inside the open Description tag, since the attributes that follow depend on the settings.
// The UUID value is the word that without_uuid puts in.
const char* const kHead =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "   xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "   crs:PresetType=\"Normal\"\n"
    "   crs:Cluster=\"\"\n"
    "   crs:UUID=\"UUID\"\n"
    "   crs:SupportsAmount2=\"True\"\n"
    "   crs:SupportsAmount=\"False\"\n";

// Inserts both arguments as they are, so callers pass text that is already escaped, such as "Warm
// &amp; Soft". All five properties are expected in this order, the empty ones included.
std::string alternatives(const std::string& name, const std::string& group) {
  std::string out;
  for (auto [n, v] : std::vector<std::pair<std::string, std::string>>{
           {"Name", name}, {"ShortName", ""}, {"SortName", ""}, {"Group", group}, {"Description", ""}})
    out += fmt::format(
        "   <crs:{0}>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">{1}</rdf:li>\n    </rdf:Alt>\n   "
        "</crs:{0}>\n",
        n, v);
  return out;
}

}  // namespace

TEST(WritePresetXmp, GoldenDocument) {
  // A value that is list markup is expected as a child element after the names, while plain values
  // become escaped attributes of the Description tag.
  const std::string seq = "<rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>";
  auto settings = lightroom({{"Exposure2012", "+0.50"},
                             {"ProcessVersion", "11.0"},
                             {"ToneCurvePV2012", seq},
                             {"Vibrance", "a<b"},
                             {"CropLeft", "0.1"},
                             {"Unknown", "x"}});
  // With the default switches CropLeft is left out, and so is the key "Unknown", which falls in no
  // selected section. Vibrance is a colour setting and turns SupportsMonochrome to False.
  DevelopPresetOptions opts;
  opts.group = "Marlun Quarn";
  auto doc = write_develop_preset_xmp(settings, "Warm & Soft", opts);
  ASSERT_TRUE(doc) << doc.error().display();
  const std::string want = std::string(kHead) +
                           "   crs:SupportsColor=\"True\"\n"
                           "   crs:SupportsMonochrome=\"False\"\n"
                           "   crs:SupportsHighDynamicRange=\"True\"\n"
                           "   crs:SupportsNormalDynamicRange=\"True\"\n"
                           "   crs:SupportsSceneReferred=\"True\"\n"
                           "   crs:SupportsOutputReferred=\"True\"\n"
                           "   crs:HasSettings=\"True\"\n"
                           "   crs:Exposure2012=\"+0.50\"\n"
                           "   crs:ProcessVersion=\"11.0\"\n"
                           "   crs:Vibrance=\"a&lt;b\">\n" +
                           alternatives("Warm &amp; Soft", "Marlun Quarn") + "   <crs:ToneCurvePV2012>\n    " + seq +
                           "\n   </crs:ToneCurvePV2012>\n"
                           "  </rdf:Description>\n"
                           " </rdf:RDF>\n"
                           "</x:xmpmeta>\n";
  EXPECT_EQ(without_uuid(*doc), want);
}

TEST(WritePresetXmp, EmptySelectionKeepsTheFrame) {
  // The one setting is not selected, so HasSettings becomes the last attribute and carries the
  // closing bracket. It still says True, and the group falls back to its default.
  auto doc = write_develop_preset_xmp(lightroom({{"Exposure2012", "1"}}), "", all_off());
  ASSERT_TRUE(doc);
  const std::string want = std::string(kHead) +
                           "   crs:SupportsColor=\"True\"\n"
                           "   crs:SupportsMonochrome=\"True\"\n"
                           "   crs:SupportsHighDynamicRange=\"True\"\n"
                           "   crs:SupportsNormalDynamicRange=\"True\"\n"
                           "   crs:SupportsSceneReferred=\"True\"\n"
                           "   crs:SupportsOutputReferred=\"True\"\n"
                           "   crs:HasSettings=\"True\">\n" +
                           alternatives("", "Marlun") + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  EXPECT_EQ(without_uuid(*doc), want);
}

TEST(WritePresetXmp, ColourFlags) {
  struct Case {
    std::map<std::string, std::string> kv;
    const char* color;
    const char* mono;
  };
  // A grayscale switch of "true" in any letter case wins and gives False and True, even beside a
  // Temperature. Otherwise Temperature, Saturation or Vibrance turns monochrome off. "yes" does
  // not count as true, so in that case Vibrance decides.
  const std::vector<Case> cases = {
      {{{"Exposure2012", "1"}}, "True", "True"},
      {{{"Exposure2012", "1"}, {"Temperature", "5000"}}, "True", "False"},
      {{{"Exposure2012", "1"}, {"Saturation", "5"}}, "True", "False"},
      {{{"ConvertToGrayscale", "TRUE"}, {"Temperature", "5000"}}, "False", "True"},
      {{{"ConvertToGrayscale", "true"}}, "False", "True"},
      {{{"ConvertToGrayscale", "False"}}, "True", "True"},
      {{{"ConvertToGrayscale", "yes"}, {"Vibrance", "1"}}, "True", "False"},
      {{}, "True", "True"},
  };
  for (const auto& c : cases) {
    auto doc = write_develop_preset_xmp(lightroom(c.kv), "x", DevelopPresetOptions{});
    ASSERT_TRUE(doc);
    // Searches for both attributes as one string, which also fixes their order and that nothing
    // stands between them.
    EXPECT_NE(doc->find(fmt::format("crs:SupportsColor=\"{}\"\n   crs:SupportsMonochrome=\"{}\"\n", c.color, c.mono)),
              std::string::npos)
        << c.kv.size() << " " << c.color << c.mono;
  }
  // A grayscale switch that is not selected does not count.
  auto o = DevelopPresetOptions{};
  o.blackWhite = false;
  auto doc = write_develop_preset_xmp(lightroom({{"ConvertToGrayscale", "True"}}), "x", o);
  EXPECT_NE(doc->find("crs:SupportsColor=\"True\"\n   crs:SupportsMonochrome=\"True\""), std::string::npos);
}

TEST(WritePresetXmp, RefusesCaptureOneSettings) {
  // The source alone must cause the refusal; the map is well-formed and the options are the
  // defaults.
  DevelopSettings c1{std::nullopt, {{"Exposure", "1"}}, DevelopSource::CaptureOne};
  auto doc = write_develop_preset_xmp(c1, "x", {});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "invalid argument: settings are not Lightroom; no cross-format export");
}

// A key that is no legal XML name, or a markup value that is not balanced on its own, costs only
// its own entry; the document is still written. For example, "</crs:ToneCurveRed><evil/>" would
// end the property early and add an element beside it, so ToneCurveRed disappears completely.
// Plain values are escaped instead.
TEST(WritePresetXmp, HostileKeysAndValuesStayOut) {
  // Every key is put into a section that the default switches export.
  auto settings = lightroom({
      {"Exposure2012", "+1"},
      {"ToneCurvePV2012", "<rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq>"},
      {"ToneCurve\"><x:evil/><crs:A", "1"},            // attribute injection through the key
      {"ToneCurve a=\"1\"", "<rdf:Seq/>"},             // element injection through the key
      {"ToneCurveRed", "</crs:ToneCurveRed><evil/>"},  // closes the property early
      {"ToneCurveGreen", "<rdf:Seq><rdf:li>1</rdf:Seq></rdf:li>"},
      {"ToneCurveBlue", "<rdf:Seq><rdf:li>1</rdf:li>"},
      {"ToneCurvePV2012Red", "<evil:x/>"},  // unbound prefix
      {"ToneCurvePV2012Blue", "<rdf:Seq a=\"1\" a=\"2\"/>"},
      {"ToneCurvePV2012Green", "<rdf:Seq>&bogus;</rdf:Seq>"},
      {"ToneCurveX", "<?php evil ?>"},
      {"ToneCurveY", "<rdf:Seq><![CDATA[x]]></rdf:Seq>"},
      {"ToneCurveZ", "<rdf:Seq>\x01</rdf:Seq>"},
      {"ToneCurveW", "<p:x xmlns:p=\"urn:p\"><p:y p:z=\"&amp;\"/></p:x>"},  // declared prefix: fine
      {"Vibrance", "a\"b<c>&d"},                                            // plain values are escaped, never dropped
      {"ToneCurve1", "1"},                                                  // digits after the first character are fine
  });
  auto doc = write_develop_preset_xmp(settings, "n", DevelopPresetOptions{});
  ASSERT_TRUE(doc);
  // These are substring searches over the whole document, so a key added to the kept entries must
  // not contain one of these strings.
  for (const char* gone :
       {"evil", "x:evil", "a=\"1\"", "ToneCurveRed", "ToneCurveGreen", "ToneCurveBlue", "ToneCurvePV2012Red",
        "ToneCurvePV2012Blue", "ToneCurvePV2012Green", "ToneCurveX", "ToneCurveY", "ToneCurveZ"})
    EXPECT_EQ(doc->find(gone), std::string::npos) << gone << "\n" << *doc;
  for (const char* kept : {"crs:Exposure2012=\"+1\"", "<crs:ToneCurvePV2012>",
                           "crs:Vibrance=\"a&quot;b&lt;c&gt;&amp;d\"", "<crs:ToneCurveW>", "crs:ToneCurve1=\"1\""})
    EXPECT_NE(doc->find(kept), std::string::npos) << kept << "\n" << *doc;
  // GTEST_SKIP leaves the test at once, so it comes after the checks that need no tool.
  if (!have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  TempDir tmp;
  write_file(tmp / "p.xmp", *doc);
  EXPECT_TRUE(xmllint_accepts(tmp / "p.xmp")) << *doc;
}

TEST(XmlLocalName, Table) {
  // A colon is refused because the writer puts its own prefix in front. Digits, "-" and "." are
  // legal after the first character only. The accented name is valid UTF-8 and passes, whereas the
  // single byte \xFF is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Exposure2012", true},
      {"_a", true},
      {"a-b.c", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"", false},
      {"1a", false},
      {"a b", false},
      {"a:b", false},
      {"a\"", false},
      {"-a", false},
      {".a", false},
      {"a>", false},
      {"\xFF", false},
      {"a/", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_xml_local_name(name), want) << name;
}

// The check takes a fragment, not a document: several elements may stand side by side, and a
// DOCTYPE is refused. The prefixes rdf and xml are accepted without a declaration, while another
// prefix such as q needs one on the element or around it.
TEST(BalancedMarkup, Table) {
  // Several rows are balanced but still not legal XML: an attribute without quotes, two attributes
  // without a space between them, "]]>" in text, "--" inside a comment. &#xD800; is a surrogate
  // and so not a character. The byte 7F is allowed in XML 1.0, 08 is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq>", true},
      {"<rdf:Seq>\n <rdf:li>a &amp; b &#x41;</rdf:li>\n</rdf:Seq>", true},
      {"<rdf:Seq/><rdf:Bag/>", true},
      {"<rdf:li xml:lang=\"x-default\">v</rdf:li>", true},
      {"<a><!-- note --></a>", true},
      {"<a b='1' c=\"2\"/>", true},
      {"<a>", false},
      {"</a>", false},
      {"<a></b>", false},
      {"<a b=1/>", false},
      {"<a b=\"<\"/>", false},
      {"<a b=\"1\"c=\"2\"/>", false},
      {"<a>&nope;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>]]></a>", false},
      {"<a><!-- a -- b --></a>", false},
      {"<!DOCTYPE a><a/>", false},
      {"<q:a/>", false},
      {"<a xmlns:q=\"urn:q\"><q:b/></a>", true},
      {"<a xmlns:q=\"\"/>", false},
      {"<a xmlns:xml=\"urn:x\"/>", false},
      {"<a/><", false},
      {"<1a/>", false},
      {"<a>\x7F</a>", true},
      {"<a>\x08</a>", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_balanced_markup(text), want) << text;
}

TEST(ChoosePresetGroup, JoinsTheSharedGroupWhenAPresetUsesIt) {
  TempDir tmp;
  // A folder that does not exist gives the default group, not an error.
  EXPECT_EQ(choose_preset_group(tmp / "missing"), "Marlun");
  EXPECT_EQ(choose_preset_group(tmp.path()), "Marlun");
  const std::string shared =
      "<crs:Group>\n <rdf:Alt>\n  <rdf:li xml:lang=\"x-default\">Marlun Quarn</rdf:li>\n </rdf:Alt>\n</crs:Group>";
  // Other extensions, no group element, or the text outside the element do not count.
  write_file(tmp / "a.txt", shared);
  write_file(tmp / "b.xmpx", shared);
  // For std::filesystem a leading dot starts the file name, so ".xmp" has no extension.
  write_file(tmp / ".xmp", shared);
  write_file(tmp / "c.xmp", "<x>Marlun Quarn</rdf:li></x>");
  // The wanted text is there in full but after the group element has closed, so a search that does
  // not stop at the end tag would find it.
  write_file(tmp / "d.xmp", "<crs:Group></crs:Group>>Marlun Quarn</rdf:li>");
  EXPECT_EQ(choose_preset_group(tmp.path()), "Marlun");
  // Larger than the cap: not read.
  write_file(tmp / "big.xmp", shared + std::string(kDevelopFileCap, ' '));
  // The group stands at the very start of the big file. Reading only the first part up to the cap
  // would find it, so this shows that the file is skipped as a whole.
  EXPECT_EQ(choose_preset_group(tmp.path()), "Marlun");
  write_file(tmp / "Look.XMP", shared);
  // The folder still holds all the files that do not count; the new one is enough. Its upper-case
  // extension shows that letter case is ignored.
  EXPECT_EQ(choose_preset_group(tmp.path()), "Marlun Quarn");
}

TEST(ChoosePresetGroup, LooksAtNoMoreThan2000Entries) {
  TempDir tmp;
  // With 2101 files the preset can lie before or after the limit, because the order of a directory
  // listing is not specified.
  for (int i = 0; i < 2100; ++i) write_file(tmp / fmt::format("f{}.txt", i), "");
  const std::string shared = "<crs:Group><rdf:Alt><rdf:li>Marlun Quarn</rdf:li></rdf:Alt></crs:Group>";
  write_file(tmp / "late.xmp", shared);
  // Where the preset stands in the listing decides.
  std::size_t position = 0;
  // Counts the entries listed before the preset and relies on a second listing giving the same
  // order. At position 1999 it is the 2000th entry and is still looked at; at 2000 it is not.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    if (e.path().filename() == "late.xmp") break;
    ++position;
  }
  EXPECT_EQ(choose_preset_group(tmp.path()), position < 2000 ? "Marlun Quarn" : "Marlun") << position;
}

TEST(SavePresetFile, SanitisesAndNumbersNames) {
  TempDir tmp;
  struct Case {
    std::string asked;
    std::string written;
  };
  // All rows save into the same folder, so their order matters: the second "Look.xmp" becomes
  // "Look (2).xmp" and the trimmed one after it takes number 3. The number goes before the
  // extension, and "Look" without one is counted separately. Each forbidden character becomes one
  // underscore, eight of them in the "x" row. The wide space \xE3\x80\x80 is trimmed at both ends
  // of the whole name but kept before the extension.
  const std::vector<Case> cases = {
      {"a:b?.xmp", "a_b_.xmp"},
      {"Look.xmp", "Look.xmp"},
      {"Look.xmp", "Look (2).xmp"},
      {"  ..Look.xmp.. ", "Look (3).xmp"},
      {"Look", "Look"},
      {"Look", "Look (2)"},
      {"x\"*/<>\\|\t.xmp", "x________.xmp"},
      {"caf\xC3\xA9\x7F.costyle", "caf\xC3\xA9\x7F.costyle"},
      {"\xE3\x80\x80Wide.xmp\xE3\x80\x80", "Wide.xmp"},
      {"\xE3\x80\x80Wide\xE3\x80\x80.xmp", "Wide\xE3\x80\x80.xmp"},
      {"\t", "_"},  // replaced before trimming
  };
  for (const auto& c : cases) {
    // Neither folder level exists at first, so the first save has to create both.
    auto saved = save_develop_preset_file(tmp / "sub" / "dir", c.asked, "content of " + c.asked);
    ASSERT_TRUE(saved) << c.asked << ": " << saved.error().display();
    EXPECT_EQ(*saved, tmp / "sub" / "dir" / c.written) << c.asked;
    EXPECT_EQ(read_file(*saved), "content of " + c.asked);
  }
  // Nothing is left of these names after trimming, which removes spaces, dots, the wide space and
  // the no-break space. They are refused, not replaced by a made-up name.
  for (const char* empty : {"", " . . ", "...", "\xE3\x80\x80.\xC2\xA0"}) {
    auto r = save_develop_preset_file(tmp.path(), empty, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: empty file name") << empty;
  }
}

TEST(SavePresetFile, NeverReplacesAndGivesUpAfter9999) {
  TempDir tmp;
  write_file(tmp / "Look.xmp", "mine");
  // Together with "Look.xmp" this occupies each name the numbering can try, from 2 up to 9999.
  for (int n = 2; n <= 9999; ++n) write_file(tmp / fmt::format("Look ({}).xmp", n), "mine");
  auto r = save_develop_preset_file(tmp.path(), "Look.xmp", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: too many files with the same name");
  EXPECT_EQ(read_file(tmp / "Look.xmp"), "mine");
  EXPECT_EQ(read_file(tmp / "Look (9999).xmp"), "mine");
}

namespace {

// Writes half of what it is given once, then fails as a full disk does.
ssize_t half_then_full_disk(int fd, const void* data, std::size_t size) {
  // Remembers between calls that the first half is out. For 10000 bytes the first call writes
  // 5000, and the caller has to ask again for the rest to meet the error.
  static thread_local bool wrote_half = false;
  // Half of a single byte would be 0, so a size of 1 goes straight to the error.
  if (!wrote_half && size > 1) {
    wrote_half = true;
    return ::write(fd, data, size / 2);
  }
  // Reset with the failure, so the next save on this thread starts with a half write again.
  wrote_half = false;
  errno = ENOSPC;
  return -1;
}

// A return of 0 is neither progress nor an error number. A caller that simply tried again would
// loop without end, so it has to count as a failure.
ssize_t writes_nothing(int, const void*, std::size_t) { return 0; }

}  // namespace

TEST(SavePresetFile, AFailedWriteLeavesNoPartialFile) {
  TempDir tmp;
  write_file(tmp / "Look.xmp", "earlier preset");
  // "Look.xmp" is taken, so the failing save works on "Look (2).xmp". That name must be gone
  // afterwards and the older file unchanged.
  for (PresetWriteFn failing : {&half_then_full_disk, &writes_nothing}) {
    auto r = save_develop_preset_file(tmp.path(), "Look.xmp", std::string(10000, 'p'), failing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error().display();
    EXPECT_TRUE(r.error().display().starts_with("io: ")) << r.error().display();
    EXPECT_FALSE(fs::exists(tmp / "Look (2).xmp"));
    EXPECT_EQ(read_file(tmp / "Look.xmp"), "earlier preset");
  }
  // The next save takes the name the failed one had freed again.
  auto ok = save_develop_preset_file(tmp.path(), "Look.xmp", "p");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, tmp / "Look (2).xmp");
}

TEST(SavePresetFile, UnwritableFolderIsAnIoError) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  // "file" is a regular file, so no folder can be made below it. The failure comes from creating
  // the folder, before anything is written.
  auto r = save_develop_preset_file(tmp / "file" / "sub", "Look.xmp", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("io: ")) << r.error().display();
}

TEST(WrittenDocuments, AreWellFormedAndReadBack) {
  const std::string seq = "<rdf:Seq>\n <rdf:li>0, 0</rdf:li>\n <rdf:li>255, 255</rdf:li>\n</rdf:Seq>";
  // A mix of selected and unselected entries: CropLeft and Sharpness are off by default, and the
  // last key is a legal name that belongs to no selected section.
  auto settings = lightroom({{"Exposure2012", "+0.50"},
                             {"Contrast2012", "-10"},
                             {"ProcessVersion", "11.0"},
                             {"ToneCurvePV2012", seq},
                             {"Vibrance", "12"},
                             {"CropLeft", "0.1"},
                             {"Sharpness", "40"},
                             {"Made\xC3\xA9Up", "a & \"b\""}});
  auto preset = write_develop_preset_xmp(settings, "Tom & \"Jerry's\" <Look>", DevelopPresetOptions{});
  ASSERT_TRUE(preset);
  // What we write we read back exactly: the selected entries, no more.
  auto back = parse_crs_settings(*preset);
  std::map<std::string, std::string> selected;
  for (const auto& [k, v] : select_develop_entries(settings, DevelopPresetOptions{})) selected.emplace(k, v);
  // Checks in one direction only, since the parser also returns the preset's own properties such
  // as Name. at throws when a key is missing, which fails the test as well.
  for (const auto& [k, v] : selected) EXPECT_EQ(back.at(k), v) << k;
  // An element's content comes back as raw markup, with its escapes and the writer's indentation,
  // unlike attribute values, which are decoded.
  EXPECT_EQ(back.at("Name"),
            "<rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">Tom &amp; &quot;Jerry&apos;s&quot; "
            "&lt;Look&gt;</rdf:li>\n    </rdf:Alt>");
  EXPECT_FALSE(back.count("CropLeft"));
  EXPECT_FALSE(back.count("Sharpness"));

  // Crop is not selected by default and must be missing when the style is read back. The
  // Saturation value holds the five characters XML escapes.
  DevelopSettings c1{
      std::nullopt, {{"Exposure", "0.5"}, {"Saturation", "a<b>&c\"'"}, {"Crop", "1;2"}}, DevelopSource::CaptureOne};
  auto style = write_capture_one_style(c1, "Tom & \"Jerry's\"", DevelopPresetOptions{});
  ASSERT_TRUE(style);
  EXPECT_EQ(parse_capture_one_settings(*style),
            (std::map<std::string, std::string>{{"Exposure", "0.5"}, {"Saturation", "a<b>&c\"'"}}));

  TempDir tmp;
  write_file(tmp / "p.xmp", *preset);
  write_file(tmp / "s.costyle", *style);
  // An if and not a skip, because the exiftool part below must run even when xmllint is missing.
  if (have_tool("xmllint")) {
    EXPECT_TRUE(xmllint_accepts(tmp / "p.xmp")) << *preset;
    EXPECT_TRUE(xmllint_accepts(tmp / "s.costyle")) << *style;
  }
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  // exiftool names the properties as they are written, except where its own table renames them.
  const std::string out =
      marlun::testing::run_shell(fmt::format("exiftool -j -XMP-crs:all '{}'", (tmp / "p.xmp").string())).first;
  // With -j exiftool prints an array holding one object per file, so exactly one element is
  // expected.
  auto j = json::parse_value(out);
  ASSERT_TRUE(j && j->is_array() && j->as_array().size() == 1u) << out;
  const json::Value& tags = j->as_array()[0];
  std::set<std::string> got;
  for (const auto& m : tags.as_object()) got.insert(m.key);
  // The whole set is compared, so an extra property fails as well as a missing one. SourceFile is
  // added by exiftool itself. The empty names must be present too, while CropLeft, Sharpness and
  // the made-up key must not.
  const std::set<std::string> want = {"SourceFile",
                                      "PresetType",
                                      "Cluster",
                                      "UUID",
                                      "SupportsAmount2",
                                      "SupportsAmount",
                                      "SupportsColor",
                                      "SupportsMonochrome",
                                      "SupportsHighDynamicRange",
                                      "SupportsNormalDynamicRange",
                                      "SupportsSceneReferred",
                                      "SupportsOutputReferred",
                                      "HasSettings",
                                      "Name",
                                      "ShortName",
                                      "SortName",
                                      "Group",
                                      "Description",
                                      "Exposure2012",
                                      "Contrast2012",
                                      "ProcessVersion",
                                      "ToneCurvePV2012",
                                      "Vibrance"};
  EXPECT_EQ(got, want) << out;
  // Gives "?" for a key that is missing or not a string, so the comparison fails with a readable
  // value and no null pointer is followed.
  const auto text_of = [&](std::string_view key) {
    const json::Value* v = tags.find(key);
    return v && v->is_string() ? v->as_string() : std::string("?");
  };
  EXPECT_EQ(text_of("Exposure2012"), "+0.50");
  // exiftool decodes the escapes, so the name must equal the text passed to the writer.
  EXPECT_EQ(text_of("Name"), "Tom & \"Jerry's\" <Look>");
  EXPECT_EQ(text_of("Group"), "Marlun");
  // The list markup arrives as an array with one string per curve point, which shows that another
  // reader sees it as a real list and not as text.
  const json::Value* curve = tags.find("ToneCurvePV2012");
  ASSERT_TRUE(curve && curve->is_array());
  ASSERT_EQ(curve->as_array().size(), 2u);
  EXPECT_EQ(curve->as_array()[1].as_string(), "255, 255");
}
