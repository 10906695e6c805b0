// Mutated markup through the develop settings scanners and the preset writer:
// nothing crashes (under the sanitizers of the debug build) and each keeps its
// invariants. Seeds are fixed, so a failure repeats.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/sidecars/develop_preset.hpp"
#include "core/sidecars/develop_reader.hpp"
#include "core/text/text_util.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;

namespace {

// The tests below pick seeds 0 and 1 by position, so the order matters. The third seed is broken
// on purpose: numeric references in three spellings, an unknown entity, a property with an empty
// name and a no-break space after a tag name. Its literal is split after \xA0 because the "c" that
// follows would be read as another hex digit of the escape.
const std::vector<std::string> kSeeds = {
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description rdf:about=\"\" "
    "crs:Exposure2012=\"+0.50\" crs:Temperature='5500' crs:Name=\"a &amp; b\">"
    "<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>"
    "<crs:Look><rdf:Description crs:Inner=\"1\"/></crs:Look><!-- c --><?pi x?>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>",
    "<?xml version=\"1.0\"?>\n<SL Engine=\"1300\" Name=\"x\">\n\t<E K=\"Exposure\" V=\"0.5\" />\n"
    "\t<E K=\"Saturation\" V=\"a&lt;b\" />\n<DL><E K=\"Crop\" V=\"1;2\"/></DL>\n</SL>\n",
    "<crs:A>&#x41;&#65;&#X41;&bogus;</crs:A><crs:B/><crs:>x</crs:><a\xC2\xA0"
    "crs:C=\"1\">",
};

// Mostly delimiters and halves of constructs, so that an insertion opens or closes something at a
// random place. "\xFF" is not valid UTF-8 anywhere, and "\xE2\x80" is a three-byte character
// without its last byte.
const std::vector<std::string> kPieces = {
    "<",        ">",        "\"",        "'",         "</",         "/>", "<!--",  "-->",          "<?",       "?>",
    "<!",       "crs:",     "&",         ";",         "&#x",        "&#", "&amp;", "<DL>",         "</DL>",    "<SL>",
    "</SL>",    "<E K=\"",  "\" V=\"",   "<crs:X>",   "</crs:X>",   "=",  " ",     "\t",           "\xC2\xA0", "\xFF",
    "\xE2\x80", "<rdf:li>", "</rdf:li>", "<rdf:Seq>", "</rdf:Seq>", "\0", "]]>",   "xmlns:q=\"\"",
};

// Applies 1 to 8 random edits to its own copy of the text. The generator is shared by reference,
// so each call carries on the sequence and the result depends on all draws before it.
std::string mutate(std::string s, std::mt19937& rng) {
  const int steps = 1 + static_cast<int>(rng() % 8);
  for (int k = 0; k < steps; ++k) {
    // Ranges from 0 to the size inclusive. The end is a valid place to insert, while the cases
    // that overwrite, erase or copy need a byte there and test for it.
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        // Any byte value can come out, including NUL and bytes that break UTF-8.
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(at, kPieces[rng() % kPieces.size()]);
        break;
      case 2:
        // Up to 16 bytes; erase stops at the end of the string by itself.
        if (at < s.size()) s.erase(at, 1 + rng() % 16);
        break;
      case 3:
        // Doubles a stretch of up to 32 bytes, which makes repeated attributes and tags. substr
        // copies it before the string changes.
        if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 32));
        break;
      case 4:
        // Cuts off the tail, leaving nothing when at is 0.
        s.resize(at);
        break;
      default:
        // The modulus is the number of characters in the literal, the space included; change both
        // together.
        s.insert(at, std::string(1, "<>\"'/=&; "[rng() % 9]));
        break;
    }
  }
  return s;
}

// Tokens are half-open ranges that follow each other without overlap. For "</a>" at the start of
// the text, start is 0, end is 4 and the name begins at 2. A failed ASSERT ends only this helper,
// and the caller goes on with its next check.
void check_tokens(std::string_view text) {
  std::size_t last_end = 0;
  for (const TagToken& t : scan_tags(text)) {
    ASSERT_LT(t.start, t.end);
    ASSERT_LE(t.end, text.size());
    // Equality is allowed: two tags may touch, as in "<a><b>".
    ASSERT_GE(t.start, last_end);
    ASSERT_EQ(text[t.start], '<');
    ASSERT_EQ(text[t.end - 1], '>');
    if (t.closing) {
      ASSERT_EQ(text[t.start + 1], '/');
    }
    for (char c : t.name) ASSERT_FALSE(c == ' ' || c == '\t' || c == '\n' || c == '\r');
    // Compares addresses, not characters: the name must be a view into the scanned text, so tokens
    // are usable only while that text lives.
    ASSERT_EQ(t.name.data(), text.data() + t.start + 1 + (t.closing ? 1 : 0));
    last_end = t.end;
  }
}

// Gets the whole mutated text, not the inside of one tag, so the parser has to cope with input
// that is no attribute list.
void check_attributes(std::string_view text) {
  for (const auto& [name, value] : parse_tag_attributes(text)) {
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(name.find('='), std::string::npos);
    ASSERT_EQ(name.find(' '), std::string::npos);
    // Decoding references may shorten a value but not make it longer than its source.
    ASSERT_LE(value.size(), text.size());
  }
}

}  // namespace

TEST(DevelopFuzz, ScannersKeepTheirInvariants) {
  std::size_t settings_seen = 0;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    // Each seed starts a fresh generator that runs through all 1500 iterations. To repeat a traced
    // failure, start again from iteration 0 of that seed.
    std::mt19937 rng(seed);
    for (int i = 0; i < 1500; ++i) {
      std::string text = kSeeds[rng() % kSeeds.size()];
      for (int round = 1 + static_cast<int>(rng() % 3); round > 0; --round) text = mutate(std::move(text), rng);
      SCOPED_TRACE(fmt::format("seed {} iteration {}", seed, i));
      check_tokens(text);
      check_attributes(text);
      const std::string un = unescape_xml(text);
      // A reference is longer than what it stands for: "&#65;" takes five bytes and becomes one.
      ASSERT_LE(un.size(), text.size());
      if (text.find('&') == std::string::npos) {
        ASSERT_EQ(un, text);
      }
      const auto crs = parse_crs_settings(text);
      for (const auto& [k, v] : crs) {
        // Keys are reported without their prefix. The prefixed form must occur in the input, so
        // the parser cannot make up a name.
        ASSERT_NE(text.find("crs:" + k), std::string::npos) << k;
        // List markup is kept raw; only a decoded attribute value may begin with "<" otherwise.
        if (v.starts_with('<') && text.find('&') == std::string::npos) {
          ASSERT_NE(text.find(v), std::string::npos);
        }
      }
      settings_seen += crs.size();
      const auto c1 = parse_capture_one_settings(text);
      // A second parse of the same text must agree, so no state may carry over between calls.
      ASSERT_EQ(c1, parse_capture_one_settings(text));
    }
  }
  EXPECT_GT(settings_seen, 1000u);  // the mutations still reach the interesting paths
}

// Whatever settings the reader hands over, the preset stays well-formed.
TEST(DevelopFuzz, PresetsOfMutatedSettingsAreWellFormed) {
  // Without the tool the built-in balance check still runs on each document.
  const bool lint = marlun::testing::have_tool("xmllint");
  marlun::testing::TempDir tmp;
  std::mt19937 rng(42);
  int linted = 0;
  for (int i = 0; i < 1500; ++i) {
    // The reader hands over decoded text, and names come as text too.
    const std::string text = utf8_lossy(mutate(mutate(kSeeds[0], rng), rng));
    DevelopSettings settings{std::nullopt, parse_crs_settings(text), DevelopSource::Lightroom};
    // Keys and values of every kind, under keys the default switches export.
    settings.settings.emplace(utf8_lossy("ToneCurve" + mutate("Extra", rng)),
                              utf8_lossy(mutate("<rdf:Seq><rdf:li>1</rdf:li></rdf:Seq>", rng)));
    // This key is not mutated and stays a legal name, so only the value is hostile. emplace leaves
    // an entry that was parsed under the same key in place.
    settings.settings.emplace("ToneCurveV" + std::to_string(i), utf8_lossy(mutate("plain & <text>", rng)));
    DevelopPresetOptions all;
    // Switched on in addition to the defaults, so that entries such as crop and sharpening reach
    // the writer too.
    all.sharpenNoise = all.crop = all.rotation = all.flip = all.geometry = all.lensProfile = all.ratingLabel =
        all.masks = all.icc = true;
    auto doc = write_develop_preset_xmp(settings, utf8_lossy(mutate("Name", rng)), all);
    ASSERT_TRUE(doc);
    SCOPED_TRACE(*doc);
    // The document parses as markup with only its own prefixes.
    ASSERT_TRUE(is_balanced_markup(*doc));
    // Starting a process for each document would be slow, so one in 75 is linted: iterations 0, 75
    // and so on to 1425, which makes 20 files.
    if (lint && i % 75 == 0) {
      const auto file = tmp / fmt::format("p{}.xmp", i);
      marlun::testing::write_file(file, *doc);
      ASSERT_EQ(marlun::testing::run_shell(fmt::format("xmllint --noout '{}'", file.string())).second, 0);
      ++linted;
    }
  }
  if (lint) {
    EXPECT_EQ(linted, 20);
  }
}

// The same for Capture One styles made of mutated settings files.
TEST(DevelopFuzz, StylesOfMutatedSettingsAreWellFormed) {
  std::mt19937 rng(7);
  std::size_t entries = 0;
  DevelopPresetOptions all;
  all.sharpenNoise = all.crop = all.rotation = all.flip = all.geometry = all.lensProfile = all.ratingLabel = all.masks =
      all.icc = true;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = utf8_lossy(mutate(mutate(kSeeds[1], rng), rng));
    DevelopSettings settings{std::nullopt, parse_capture_one_settings(text), DevelopSource::CaptureOne};
    settings.settings.emplace(utf8_lossy("Lens" + mutate("<E K=\"x\"/>", rng)), utf8_lossy(mutate("a\"<>&'", rng)));
    auto style = write_capture_one_style(settings, utf8_lossy(mutate("Style & <Name>", rng)), all);
    ASSERT_TRUE(style);
    SCOPED_TRACE(*style);
    constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\n";
    // Has to come before the cut below, because substr throws when the text is shorter than the
    // offset. The balance check then sees the element alone.
    ASSERT_TRUE(style->starts_with(kDeclaration));
    ASSERT_TRUE(is_balanced_markup(std::string_view(*style).substr(kDeclaration.size())));
    // Read back, the style holds exactly the selected entries (less the control
    // characters XML cannot carry, which the escaping drops).
    std::map<std::string, std::string> selected;
    // Two keys can become equal once control characters are dropped; emplace then keeps the first,
    // and the comparison expects the same from the reader.
    for (const auto& [k, v] : select_develop_entries(settings, all))
      selected.emplace(unescape_xml(xml_escape(k)), unescape_xml(xml_escape(v)));
    ASSERT_EQ(parse_capture_one_settings(*style), selected);
    entries += selected.size();
  }
  // More than one entry per style on average. Without this bound, comparing empty maps could let
  // the loop pass without testing anything.
  EXPECT_GT(entries, 1500u);
}
