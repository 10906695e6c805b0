/*
 * Checks the exact bytes update_xmp_packet produces when it applies a rating, a label and a tag
 * list to an XMP packet, or to the built-in template when no packet is given. Tests build an
 * XmpUpdate with update_of, run it through write_ok or write_error, and compare the text or read
 * it back with read_xmp_record. A recurring check writes the result a second time with the same
 * update and expects no change. Separate tests cover the pieces the writer relies on: element
 * spans, bag text, prefix choice and edit application. The last two tests run shared sample
 * packets and updates through the writer in combination and with random damage.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_writer.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;

namespace {

using marlun::testing::u8;

using Strings = std::vector<std::string>;

// Stores the values as given, with no clamping or label check, so that a case can hand the writer
// a rating of -3 or a label such as "teal" and show what the writer itself makes of it.
XmpUpdate update_of(std::int64_t rating, std::optional<std::string> label, Strings tags) {
  XmpUpdate u;
  u.rating = rating;
  u.label = std::move(label);
  u.tags = std::move(tags);
  return u;
}

// Uses EXPECT and not ASSERT, since a function that returns a value cannot hold an ASSERT. After a
// failure it returns an empty string, so the caller's comparison normally fails as well, while the
// failure message shows the error and the input.
std::string write_ok(std::optional<std::string_view> existing, const XmpUpdate& u) {
  auto r = update_xmp_packet(existing, u);
  EXPECT_TRUE(r) << (r ? "" : r.error().display()) << "\n" << existing.value_or("(template)");
  return r ? *r : std::string();
}

// The mirror of write_ok: it returns the full error text. If the write succeeds after all, the
// unexpected packet is printed and an empty string comes back, which matches none of the expected
// messages.
std::string write_error(std::optional<std::string_view> existing, const XmpUpdate& u) {
  auto r = update_xmp_packet(existing, u);
  EXPECT_FALSE(r) << *r;
  return r ? std::string() : r.error().display();
}

const std::string kXmpNs = "http://ns.adobe.com/xap/1.0/";

// A typical sidecar of another program, with CRLF line ends and an xpacket wrapper.
const std::string kForeign =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other 1.0\">\r\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\r\n"
    "  <!-- kept -->\r\n"
    "  <rdf:Description rdf:about=\"\"\r\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\r\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\r\n"
    "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\r\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\r\n"
    "   xmp:Rating='2'\r\n"
    "   tiff:Orientation=\"1\"\r\n"
    "   xmp:Label=\"Blue\">\r\n"
    "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; B</rdf:li></rdf:Alt></dc:title>\r\n"
    "   <dc:subject>\r\n"
    "    <rdf:Seq>\r\n"
    "     <rdf:li>Hanoi</rdf:li>\r\n"
    "     <rdf:li>Old</rdf:li>\r\n"
    "    </rdf:Seq>\r\n"
    "   </dc:subject>\r\n"
    "   <lr:hierarchicalSubject>\r\n"
    "    <rdf:Bag>\r\n"
    "     <rdf:li>Places|Asia|Hanoi</rdf:li>\r\n"
    "     <rdf:li>Misc|Old</rdf:li>\r\n"
    "    </rdf:Bag>\r\n"
    "   </lr:hierarchicalSubject>\r\n"
    "  </rdf:Description>\r\n"
    " </rdf:RDF>\r\n"
    "</x:xmpmeta>\r\n"
    "<?xpacket end=\"w\"?>";

}  // namespace

// ---- the fresh sidecar -----------------------------------------------------------------

TEST(XmpWriter, TemplateIsTwoHundredBytesOfSixLines) {
  // The size is pinned, so any edit of the template, even by one space, has to be made here too
  // and in the byte-for-byte texts below.
  EXPECT_EQ(kXmpTemplate.size(), 200u);
  EXPECT_EQ(std::count(kXmpTemplate.begin(), kXmpTemplate.end(), '\n'), 6);
  // With six line feeds in total, a line feed at the end means six complete lines and no
  // unfinished seventh.
  EXPECT_TRUE(kXmpTemplate.ends_with("\n"));
  EXPECT_TRUE(tokenize_xmp(kXmpTemplate));
}

// A rating of 0 is written out, not left off. Without tags there is neither a dc:subject nor a
// declaration of the dc prefix, because a namespace is declared only once something needs it.
TEST(XmpWriter, FreshSidecarWithOnlyARating) {
  const std::string got = write_ok(std::nullopt, update_of(0, std::nullopt, {}));
  const std::string want =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Marlun\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"0\">\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n";
  EXPECT_EQ(got, want);
}

TEST(XmpWriter, FreshSidecarWithRatingLabelAndTagsByteForByte) {
  // The code "red" is stored as the name "Red". The dc declaration comes after the rating and the
  // label, and the tags keep the order of the update. No lr:hierarchicalSubject appears, as the
  // template has none to rewrite.
  const std::string got = write_ok(std::nullopt, update_of(3, "red", {"Family", "Trip"}));
  const std::string want =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Marlun\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\" "
      "xmp:Label=\"Red\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "   <dc:subject>\n"
      "    <rdf:Bag>\n"
      "     <rdf:li>Family</rdf:li>\n"
      "     <rdf:li>Trip</rdf:li>\n"
      "    </rdf:Bag>\n"
      "   </dc:subject>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n";
  EXPECT_EQ(got, want);
  // Writing the same update over its own result must give the same bytes, so repeated saves do not
  // grow or reorder the sidecar.
  EXPECT_EQ(write_ok(got, update_of(3, "red", {"Family", "Trip"})), got);
  // Same values passed through the template as an existing text.
  EXPECT_EQ(write_ok(kXmpTemplate, update_of(3, "red", {"Family", "Trip"})), got);
}

TEST(XmpWriter, FreshSidecarVariants) {
  struct Case {
    XmpUpdate update;
    std::string description_line;
    bool subjects;
  };
  const std::string head = "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs + "\"";
  // Ratings are clamped to 0..5, so -3 and -1 give 0 and 12 gives 5. Label codes are matched with
  // their case: "pink" becomes "Pink", but "Red" is a name and not a code, so it writes no label
  // at all.
  const std::vector<Case> cases = {
      {update_of(-3, std::nullopt, {}), head + " xmp:Rating=\"0\">", false},
      {update_of(12, std::nullopt, {}), head + " xmp:Rating=\"5\">", false},
      {update_of(-1, "pink", {}), head + " xmp:Rating=\"0\" xmp:Label=\"Pink\">", false},
      {update_of(5, "teal", {}), head + " xmp:Rating=\"5\">", false},  // not a library code
      {update_of(5, "Red", {}), head + " xmp:Rating=\"5\">", false},
      {update_of(1, std::nullopt, {"a"}), head + " xmp:Rating=\"1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">",
       true},
      {update_of(1, std::nullopt, {" ", ""}), head + " xmp:Rating=\"1\">", false},  // nothing after normalising
  };
  for (const auto& c : cases) {
    const std::string got = write_ok(std::nullopt, c.update);
    // The added line feed fixes the end of the line, so a stray attribute after the expected ones
    // fails the search.
    EXPECT_NE(got.find(c.description_line + "\n"), std::string::npos) << got;
    // Both sides are booleans: the subject list must be there exactly when a tag is left after
    // normalising. The update with " " and "" leaves none, so it must not produce an empty bag.
    EXPECT_EQ(got.find("dc:subject") != std::string::npos, c.subjects) << got;
    EXPECT_EQ(write_ok(got, c.update), got);
  }
}

// ---- edits of existing packets ---------------------------------------------------------

TEST(XmpWriter, SingleQuotedRatingBecomesDoubleQuotedAndTheLabelGoesWithItsLineBreak) {
  // Removing an attribute also removes the white space in front of it, here the line feed and
  // three spaces, so "/>" closes up to the rating. The xmp prefix is bound on the root element and
  // is not declared again.
  const std::string in =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmp:Rating='1'\n"
      "   xmp:Label=\"Blue\"/>\n"
      "</rdf:RDF></x:xmpmeta>\n";
  const std::string want =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmp:Rating=\"4\"/>\n"
      "</rdf:RDF></x:xmpmeta>\n";
  EXPECT_EQ(write_ok(in, update_of(4, std::nullopt, {})), want);
}

TEST(XmpWriter, ForeignSidecarKeepsEverythingElse) {
  // The rating and the label are replaced where they stand, so attribute order and line breaks
  // around them survive. For the hierarchy, "hanoi" matches the leaf of "Places|Asia|Hanoi"
  // regardless of case and keeps that path, "Misc|Old" has no tag left and goes, and "New" has no
  // path and is written flat.
  const std::string got = write_ok(kForeign, update_of(5, "green", {"hanoi", "New"}));
  // The rebuilt blocks use plain line feeds inside although the packet has CRLF. The CRLF after
  // each closing tag lies outside the replaced range and stays. The rdf:Seq of the old subject
  // list turns into an rdf:Bag.
  const std::string want =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other 1.0\">\r\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\r\n"
      "  <!-- kept -->\r\n"
      "  <rdf:Description rdf:about=\"\"\r\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\r\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\r\n"
      "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\r\n"
      "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\r\n"
      "   xmp:Rating=\"5\"\r\n"
      "   tiff:Orientation=\"1\"\r\n"
      "   xmp:Label=\"Green\">\r\n"
      "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; B</rdf:li></rdf:Alt></dc:title>\r\n"
      "   <dc:subject>\n"
      "    <rdf:Bag>\n"
      "     <rdf:li>hanoi</rdf:li>\n"
      "     <rdf:li>New</rdf:li>\n"
      "    </rdf:Bag>\n"
      "   </dc:subject>\r\n"
      "   <lr:hierarchicalSubject>\n"
      "    <rdf:Bag>\n"
      "     <rdf:li>Places|Asia|Hanoi</rdf:li>\n"
      "     <rdf:li>New</rdf:li>\n"
      "    </rdf:Bag>\n"
      "   </lr:hierarchicalSubject>\r\n"
      "  </rdf:Description>\r\n"
      " </rdf:RDF>\r\n"
      "</x:xmpmeta>\r\n"
      "<?xpacket end=\"w\"?>";
  EXPECT_EQ(got, want);
  // This time the writer reads its own blocks with mixed line ends, and has to rebuild them to
  // identical bytes.
  EXPECT_EQ(write_ok(got, update_of(5, "green", {"hanoi", "New"})), got);
}

TEST(XmpWriter, LabelThatIsNotACodeRemovesAttributesAndElements) {
  // Neither description declares xmp, yet both labels and the rating are recognised by the usual
  // prefix. A label has to go from each place it occurs, or a reader could still find one.
  const std::string in =
      "<rdf:Description xmp:Label='Red' xmp:Rating='1'><xmp:Label>Red</xmp:Label></rdf:Description>"
      "<rdf:Description\txmp:Label=\"Blue\"/>";
  const std::string got = write_ok(in, update_of(1, "teal", {}));
  // Each removed attribute takes one separator with it, a space in the first tag and a tab in the
  // second, so no gap is left before the next attribute or before "/>".
  EXPECT_EQ(got, "<rdf:Description xmp:Rating=\"1\"></rdf:Description><rdf:Description/>");
  EXPECT_FALSE(read_xmp_record(got)->label);
}

TEST(XmpWriter, LabelElementsAndSelfClosingRatingElements) {
  struct Case {
    std::string in;
    XmpUpdate update;
    std::string want;
  };
  // A value that already exists as an element is updated there, and no attribute is added beside
  // it; only a missing value becomes an attribute of the first description. A self-closing element
  // is opened into a start and an end tag to hold its text. Removing an element takes just its own
  // bytes, so the space after the label in the third case stays, unlike the space before a removed
  // attribute.
  const std::vector<Case> cases = {
      {"<rdf:Description><xmp:Label>Red</xmp:Label></rdf:Description>", update_of(2, "blue", {}),
       "<rdf:Description xmlns:xmp=\"" + kXmpNs + "\" xmp:Rating=\"2\"><xmp:Label>Blue</xmp:Label></rdf:Description>"},
      {"<rdf:Description><xmp:Label/><xmp:Rating/></rdf:Description>", update_of(2, "blue", {}),
       "<rdf:Description><xmp:Label>Blue</xmp:Label><xmp:Rating>2</xmp:Rating></rdf:Description>"},
      {"<rdf:Description><xmp:Label a='1'/> <xmp:Rating>4</xmp:Rating></rdf:Description>", update_of(2, {}, {}),
       "<rdf:Description> <xmp:Rating>2</xmp:Rating></rdf:Description>"},
      // A never-closed label that is to be removed stays without an error.
      {"<rdf:Description xmp:Rating='1'><xmp:Label>Red", update_of(1, {}, {}),
       "<rdf:Description xmp:Rating=\"1\"><xmp:Label>Red"},
      // Elements anywhere in the packet count, not only inside a description.
      {"<rdf:Description/><other><xmp:Rating>1</xmp:Rating></other>", update_of(3, {}, {}),
       "<rdf:Description/><other><xmp:Rating>3</xmp:Rating></other>"},
  };
  for (const auto& c : cases) {
    const std::string got = write_ok(c.in, c.update);
    EXPECT_EQ(got, c.want) << c.in;
    // The second write must find the value in the form the first one left it, element or
    // attribute, and must not add the other form.
    EXPECT_EQ(write_ok(got, c.update), got) << c.in;
  }
}

// A packet may carry several subject lists, and leaving an old one behind would bring back tags
// the user removed. The new list takes the place of the first, with its fixed indentation even in
// a packet without line breaks. The second description stays, though it is now empty.
TEST(XmpWriter, SubjectsFirstBecomesABagOthersAreRemoved) {
  const std::string in =
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmp:Rating='1'><dc:subject><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></dc:subject>"
      "</rdf:Description>"
      "<rdf:Description><dc:subject><rdf:Bag><rdf:li>y</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF>";
  const std::string got = write_ok(in, update_of(1, {}, {"b", "a"}));
  const std::string want =
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmp:Rating=\"1\"><dc:subject>\n    <rdf:Bag>\n     <rdf:li>b</rdf:li>\n"
      "     <rdf:li>a</rdf:li>\n    </rdf:Bag>\n   </dc:subject></rdf:Description>"
      "<rdf:Description></rdf:Description></rdf:RDF>";
  EXPECT_EQ(got, want);
  auto r = read_xmp_record(got);
  ASSERT_TRUE(r);
  // "b" before "a" shows that tags are not sorted.
  EXPECT_EQ(r->subjects, (Strings{"b", "a"}));
}

TEST(XmpWriter, EmptyTagsRemoveEverySubjectListAndAddNone) {
  // An empty tag list means that there are no tags, not that the existing ones should be left
  // alone.
  const std::string got = write_ok(kForeign, update_of(2, "blue", {}));
  EXPECT_EQ(got.find("subject"), std::string::npos);
  // A search of its own is needed: the name has a capital S, so the search for "subject" above
  // does not match it.
  EXPECT_EQ(got.find("hierarchicalSubject"), std::string::npos);
  auto r = read_xmp_record(got);
  ASSERT_TRUE(r);
  // The reader reports no list at all, which is different from a list that is present but empty.
  EXPECT_FALSE(r->subjects);
  EXPECT_FALSE(r->hierarchical_subjects);
  EXPECT_EQ(write_ok(got, update_of(2, "blue", {})), got);
  EXPECT_EQ(write_ok(std::nullopt, update_of(2, "blue", {})).find("subject"), std::string::npos);
}

// For each tag the writer looks for an old path whose leaf, the part after the last "|", equals
// the tag regardless of case. A match keeps the old path with its own spelling, otherwise the tag
// itself is written. So "hanoi" keeps "Places|Asia|Hanoi", while "Trip" matches nothing and stands
// alone.
TEST(XmpWriter, HierarchyPathsSurviveForTagsStillSet) {
  struct Case {
    std::string values;  // rdf:li items of the first element
    Strings tags;
    Strings want;
  };
  // An entry without a "|" is its own leaf, which is why "HANOI" keeps the old "Hanoi". The
  // case-insensitive match goes beyond ASCII: the packet holds the capital U+1EDE and the tag its
  // small form. Comparison works on decoded text, so "&amp;" is turned into "&" before the match.
  const std::vector<Case> cases = {
      {"<rdf:li>Places|Asia|Hanoi</rdf:li><rdf:li>Misc|Old</rdf:li>", {"hanoi"}, {"Places|Asia|Hanoi"}},
      {"<rdf:li>Places|Asia|Hanoi</rdf:li>", {"Trip"}, {"Trip"}},
      {"<rdf:li>A|Hanoi</rdf:li><rdf:li>B|Hanoi</rdf:li>", {"Hanoi"}, {"A|Hanoi"}},  // the first match
      {"<rdf:li>Hanoi</rdf:li>", {"HANOI"}, {"Hanoi"}},
      {"<rdf:li>People|</rdf:li>", {"People"}, {"People"}},  // the leaf of "People|" is empty
      {"<rdf:li>x|Ph\xE1\xBB\x9E</rdf:li>", {u8(u8"phở")}, {"x|Ph\xE1\xBB\x9E"}},
      {"<rdf:li> Food|Pho </rdf:li>", {"pho"}, {"Food|Pho"}},  // values are trimmed
      {"<rdf:li>a &amp; b|c</rdf:li>", {"c"}, {"a & b|c"}},
      {"<rdf:li><![CDATA[a &amp; b|c]]></rdf:li>", {"c"}, {"a & b|c"}},  // decoded here too
      {"", {"a", "b"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    // The rating is already 0, so its value stays the same and the tags alone decide the outcome.
    // The third element name, dc:subject, is absent here; the check below looks at the hierarchy
    // only.
    const std::string in = "<rdf:Description xmp:Rating='0'><lr:hierarchicalSubject><rdf:Bag>" + c.values +
                           "</rdf:Bag></lr:hierarchicalSubject></rdf:Description>";
    const std::string got = write_ok(in, update_of(0, {}, c.tags));
    auto r = read_xmp_record(got);
    ASSERT_TRUE(r) << got;
    EXPECT_EQ(r->hierarchical_subjects, c.want) << in;
    // A flat entry written by the first pass is an old entry for the second, and must match its
    // own tag again.
    EXPECT_EQ(write_ok(got, update_of(0, {}, c.tags)), got) << in;
  }
}

TEST(XmpWriter, HierarchySecondElementIsDroppedAndNoneIsAdded) {
  const std::string in =
      "<rdf:Description xmp:Rating='0'/>"
      "<rdf:Description><lr:hierarchicalSubject/></rdf:Description>"
      "<rdf:Description><lr:hierarchicalSubject><rdf:Bag><rdf:li>P|a</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
      "</rdf:Description>";
  // The tag "a" would match the leaf of "P|a", but that path stands in the second element, and
  // only the paths of the first are looked up.
  const std::string got = write_ok(in, update_of(0, {}, {"a"}));
  auto r = read_xmp_record(got);
  ASSERT_TRUE(r);
  // The self-closing first element becomes a bag of the tags; the paths of the second go.
  EXPECT_EQ(r->hierarchical_subjects, Strings{"a"});
  // Counting a single letter is enough, because "P|a" holds the only capital P in the input and
  // the writer adds none.
  EXPECT_EQ(std::count(got.begin(), got.end(), 'P'), 0);

  // A hierarchy is rewritten where a packet has one but not introduced into a packet without one;
  // the tag goes into dc:subject alone.
  const std::string none = write_ok("<rdf:Description/>", update_of(0, {}, {"a"}));
  EXPECT_EQ(none.find("hierarchicalSubject"), std::string::npos);
}

TEST(XmpWriter, TagsAreEscapedAndControlsDropped) {
  // The carriage return and U+0001 vanish, while the tab stays, as XML allows it in text. Quotes
  // are escaped too, though element text does not require it, so the expected bytes must contain
  // &quot; and &apos;.
  const std::string got = write_ok(std::nullopt, update_of(0, {}, {"a & <b> \"c\" 'd'\r\x01", "tab\there"}));
  EXPECT_NE(got.find("<rdf:li>a &amp; &lt;b&gt; &quot;c&quot; &apos;d&apos;</rdf:li>"), std::string::npos) << got;
  EXPECT_NE(got.find("<rdf:li>tab\there</rdf:li>"), std::string::npos) << got;
  auto r = read_xmp_record(got);
  ASSERT_TRUE(r);
  // Reading back undoes the escaping, so the tag returns as typed apart from the dropped controls.
  EXPECT_EQ(r->subjects, (Strings{"a & <b> \"c\" 'd'", "tab\there"}));

  // U+FFFE and U+FFFF are no characters of XML: a sidecar holding one is not
  // well-formed for other readers, so they go as the controls do.
  const std::string odd = write_ok(std::nullopt, update_of(0, {}, {u8(u8"no\uFFFEn\uFFFFchar")}));
  EXPECT_NE(odd.find("<rdf:li>nonchar</rdf:li>"), std::string::npos) << odd;
}

TEST(XmpWriter, TagsAreNormalised) {
  // Five tags become two: " Trip " is trimmed, "trip" repeats it in another case, the empty one is
  // dropped, and the last repeats the fourth with capitals outside ASCII. The first spelling wins.
  const std::string got = write_ok(std::nullopt, update_of(0, {}, {" Trip ", "trip", "", u8(u8"Phở"), u8(u8"PHỞ")}));
  auto r = read_xmp_record(got);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->subjects, (Strings{"Trip", u8(u8"Phở")}));
}

// The writer takes the namespace bindings in force at the first rdf:Description, those of its
// ancestors and its own. It reuses a prefix bound to the needed namespace and adds a declaration
// only if there is none.
TEST(XmpWriter, PrefixesComeFromTheFirstDescription) {
  struct Case {
    std::string in;
    XmpUpdate update;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Only "xap" is bound: new attributes use it, nothing is declared.
      {"<x:xmpmeta xmlns:xap='http://ns.adobe.com/xap/1.0/'><rdf:Description/></x:xmpmeta>", update_of(3, "red", {}),
       "<x:xmpmeta xmlns:xap='http://ns.adobe.com/xap/1.0/'><rdf:Description xap:Rating=\"3\" xap:Label=\"Red\"/>"
       "</x:xmpmeta>"},
      // Several prefixes: the smallest in byte order.
      {"<rdf:Description xmlns:zz='http://ns.adobe.com/xap/1.0/' xmlns:b='http://ns.adobe.com/xap/1.0/'/>",
       update_of(1, {}, {}),
       "<rdf:Description xmlns:zz='http://ns.adobe.com/xap/1.0/' xmlns:b='http://ns.adobe.com/xap/1.0/' "
       "b:Rating=\"1\"/>"},
      // A declaration after the first description is not in the snapshot.
      {"<rdf:Description/><rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/'/>", update_of(1, {}, {}),
       "<rdf:Description xmlns:xmp=\"" + kXmpNs + "\" xmp:Rating=\"1\"/><rdf:Description xmlns:xmp='" + kXmpNs + "'/>"},
      // Dublin Core under another prefix, and the rdf prefix of the description.
      {"<R:Description xmlns:R='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:D='http://purl.org/dc/elements/1.1/'"
       " xmp:Rating='1'></R:Description>",
       update_of(1, {}, {"t"}),
       "<R:Description xmlns:R='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:D='http://purl.org/dc/elements/1.1/'"
       " xmp:Rating=\"1\">\n   <D:subject>\n    <R:Bag>\n     <R:li>t</R:li>\n    </R:Bag>\n   </D:subject>"
       "</R:Description>"},
  };
  for (const auto& c : cases) {
    const std::string got = write_ok(c.in, c.update);
    EXPECT_EQ(got, c.want) << c.in;
    // After the first write the values stand under prefixes such as "xap" or "b". The second write
    // must recognise them by namespace, or it would add a second rating.
    EXPECT_EQ(write_ok(got, c.update), got) << c.in;
  }
}

TEST(XmpWriter, SelfClosingTarget) {
  // The space before "/>" is there on purpose: it disappears when the tag is edited. The rating is
  // already 2, but its attribute is still rewritten with double quotes, while rdf:about keeps its
  // single ones.
  const std::string in = "<rdf:Description rdf:about='' xmp:Rating='2' />";
  EXPECT_EQ(write_ok(in, update_of(2, {}, {})), "<rdf:Description rdf:about='' xmp:Rating=\"2\"/>");
  // A self-closing description has no place for children, so it is opened into a pair and its end
  // tag goes on a line of its own.
  EXPECT_EQ(write_ok(in, update_of(2, {}, {"x"})),
            "<rdf:Description rdf:about='' xmp:Rating=\"2\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>x</rdf:li>\n    </rdf:Bag>\n   </dc:subject>\n"
            "  </rdf:Description>");
}

TEST(XmpWriter, NewChildrenFollowTheLastChildDirectly) {
  const std::string in = "<rdf:Description xmp:Rating='1'>\n   <dc:title>t</dc:title>\n\n  </rdf:Description>";
  // The new block brings its own leading line feed and indentation and goes right behind
  // </dc:title>. The blank line that followed the title now follows the new block.
  const std::string got = write_ok(in, update_of(1, {}, {"x"}));
  EXPECT_EQ(got,
            "<rdf:Description xmp:Rating=\"1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "   <dc:title>t</dc:title>\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>x</rdf:li>\n    </rdf:Bag>\n"
            "   </dc:subject>\n\n  </rdf:Description>");
  // An empty description: the insertion point never moves before its start tag's end.
  EXPECT_EQ(write_ok("<rdf:Description xmp:Rating='1'></rdf:Description>", update_of(1, {}, {"x"})),
            "<rdf:Description xmp:Rating=\"1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n   <dc:subject>\n"
            "    <rdf:Bag>\n     <rdf:li>x</rdf:li>\n    </rdf:Bag>\n   </dc:subject></rdf:Description>");
}

TEST(XmpWriter, Failures) {
  struct Case {
    std::string in;
    XmpUpdate update;
    std::string error;
  };
  // An empty string is an existing packet without a description, not a request for the template;
  // that is what nullopt is for. Tokenizer errors pass through. The overlap arises because the
  // inner rating is to be edited inside the subject list that is to be replaced as a whole.
  // "Unbalanced tags" is reported where an edit needs an end tag that is not there.
  const std::vector<Case> cases = {
      {"", update_of(1, {}, {}), "invalid argument: xmp: no rdf:Description to edit"},
      {"<x:xmpmeta><rdf:RDF/></x:xmpmeta>", update_of(1, {}, {}), "invalid argument: xmp: no rdf:Description to edit"},
      {"<rdf:Description><a x=1>", update_of(1, {}, {}), "invalid argument: xmp: attribute value is not quoted"},
      {"<rdf:Description xmp:Rating='1'><dc:subject><rdf:Bag><xmp:Rating>3</xmp:Rating></rdf:Bag></dc:subject>"
       "</rdf:Description>",
       update_of(1, {}, {"a"}), "invalid argument: xmp: overlapping edits"},
      {"<rdf:Description><xmp:Rating>3", update_of(1, {}, {}), "invalid argument: xmp: unbalanced tags"},
      {"<rdf:Description xmp:Rating='1'><xmp:Label>Red", update_of(1, "red", {}),
       "invalid argument: xmp: unbalanced tags"},
      {"<rdf:Description xmp:Rating='1'>", update_of(1, {}, {"a"}), "invalid argument: xmp: unbalanced tags"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_error(c.in, c.update), c.error) << c.in;

  // Never closed: the description gets only attributes, and a first dc:subject that is never
  // closed keeps the tags from being written anywhere.
  EXPECT_EQ(write_ok("<rdf:Description>", update_of(1, {}, {})),
            "<rdf:Description xmlns:xmp=\"" + kXmpNs + "\" xmp:Rating=\"1\">");
  // The call still succeeds and rewrites the rating, so a caller cannot tell from the result alone
  // that the tag "b" was not stored.
  EXPECT_EQ(write_ok("<rdf:Description xmp:Rating='1'><dc:subject><rdf:li>a", update_of(1, {}, {"b"})),
            "<rdf:Description xmp:Rating=\"1\"><dc:subject><rdf:li>a");
}

// ---- the building blocks ---------------------------------------------------------------

TEST(XmpWriterParts, ElementSpanAndSetElementText) {
  // Byte offsets for the spans below: <a> is 0 to 3, <b/> 3 to 7, <c>old</c> 7 to 17 and <d> 17 to
  // 20.
  const std::string text = "<a><b/><c>old</c><d>";
  auto nodes = tokenize_xmp(text);
  ASSERT_TRUE(nodes);
  // Pair as the writer does: a=0, b=1, c=2, "old"=3, </c>=4, d=5 (never closed).
  XmlElementEnds ends = {{2, 4}};
  // A span is the start offset, the offset just past the last byte, and whether the element is
  // self-closing. A self-closing element needs no entry in ends, as its span is that of its own
  // tag.
  EXPECT_EQ(element_span(*nodes, ends, 1), (XmlElementSpan{3, 7, true}));
  EXPECT_EQ(element_span(*nodes, ends, 2), (XmlElementSpan{7, 17, false}));
  // A start tag without an entry in ends has no known end and so no span.
  EXPECT_FALSE(element_span(*nodes, ends, 0));
  EXPECT_FALSE(element_span(*nodes, ends, 3));   // text
  EXPECT_FALSE(element_span(*nodes, ends, 4));   // end tag
  EXPECT_FALSE(element_span(*nodes, ends, 99));  // out of range

  std::vector<XmpEdit> edits;
  ASSERT_TRUE(set_element_text(*nodes, ends, edits, 1, "x"));
  ASSERT_TRUE(set_element_text(*nodes, ends, edits, 2, "new"));
  // Node 5 is <d>, which is not closed: there is no range to put the text in, so setting it fails,
  // while removing it on the next line succeeds and does nothing.
  EXPECT_EQ(set_element_text(*nodes, ends, edits, 5, "y").error().display(), "invalid argument: xmp: unbalanced tags");
  ASSERT_TRUE(set_element_text(*nodes, ends, edits, 5, std::nullopt));  // nothing to remove
  // Neither call on the unclosed node left an edit behind, so the list holds just those for <b/>
  // and <c>.
  EXPECT_EQ(edits.size(), 2u);
  EXPECT_EQ(*apply_xmp_edits(text, edits), "<a><b>x</b><c>new</c><d>");

  std::vector<XmpEdit> removals;
  ASSERT_TRUE(set_element_text(*nodes, ends, removals, 1, std::nullopt));
  ASSERT_TRUE(set_element_text(*nodes, ends, removals, 2, std::nullopt));
  // Removal takes the whole span with its tags. The ranges 3 to 7 and 7 to 17 touch at 7, which
  // does not count as an overlap.
  EXPECT_EQ(*apply_xmp_edits(text, removals), "<a><d>");
}

TEST(XmpWriterParts, BuildBag) {
  // The indentation is fixed at 4, 5, 4 and 3 spaces. The first line has none and no line feed
  // ends the text, so the caller supplies whatever surrounds the block.
  EXPECT_EQ(build_xmp_bag("dc:subject", "rdf", Strings{"a", "b"}),
            "<dc:subject>\n    <rdf:Bag>\n     <rdf:li>a</rdf:li>\n     <rdf:li>b</rdf:li>\n    </rdf:Bag>\n"
            "   </dc:subject>");
  // An empty list still gives an element with an empty bag. Leaving the element out is up to the
  // caller.
  EXPECT_EQ(build_xmp_bag("s", "R", Strings{}), "<s>\n    <R:Bag>\n    </R:Bag>\n   </s>");
  // The control U+0007 is dropped, but the no-break space at the end stays: this function does not
  // trim its values.
  EXPECT_EQ(build_xmp_bag("s", "r", Strings{u8(u8"Hạ") + "\x07" + u8(u8" Long\u00A0")}),
            "<s>\n    <r:Bag>\n     <r:li>" + u8(u8"Hạ Long\u00A0") + "</r:li>\n    </r:Bag>\n   </s>");
}

TEST(XmpWriterParts, PrefixForNamespace) {
  // The snapshot maps prefixes to namespaces, and attrs collects the declarations still to be
  // written into the start tag. The calls below share attrs, so their order matters to the
  // expected text.
  NamespaceTable snapshot = {{"xmp", kXmpNs}, {"zz", "urn:z"}, {"b", "urn:z"}, {"", "urn:d"}, {"q", "urn:q"}};
  std::string attrs;
  EXPECT_EQ(prefix_for_namespace(snapshot, kXmpNs, "xmp", attrs), "xmp");
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:z", "zz", attrs), "zz");  // preferred and bound
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:z", "y", attrs), "b");    // smallest bound
  // Attributes without a prefix are in no namespace, so the default binding "" cannot serve an
  // attribute such as a rating, and a named prefix is declared for the same namespace.
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:d", "d", attrs), "d");    // the default does not count
  EXPECT_EQ(attrs, " xmlns:d=\"urn:d\"");
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:d", "d", attrs), "d");  // declared once per edit
  EXPECT_EQ(attrs, " xmlns:d=\"urn:d\"");
  // "q" is bound to another namespace: a free variant of it is declared instead, once.
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:new", "q", attrs), "q2");
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:new", "q", attrs), "q2");
  EXPECT_EQ(attrs, " xmlns:d=\"urn:d\" xmlns:q2=\"urn:new\"");
  // "q" is bound in the snapshot and "q2" was declared by the calls above, so the next free number
  // is 3.
  EXPECT_EQ(prefix_for_namespace(snapshot, "urn:other", "q", attrs), "q3");
  EXPECT_EQ(attrs, " xmlns:d=\"urn:d\" xmlns:q2=\"urn:new\" xmlns:q3=\"urn:other\"");
  // A declared prefix with a colon in it can never be resolved, so it is never chosen.
  NamespaceTable colon = {{"a:b", "urn:c"}};
  std::string more;
  EXPECT_EQ(prefix_for_namespace(colon, "urn:c", "c", more), "c");
  EXPECT_EQ(more, " xmlns:c=\"urn:c\"");
}

TEST(XmpWriter, PrefixesBoundElsewhereAreNeverDeclaredTwice) {
  struct Case {
    std::string in;
    XmpUpdate update;
    std::string want;
  };
  // In the first case the subject element takes the new prefix as well, giving dc2:subject. In the
  // second the clash comes from an ancestor; the rating and the label share xmp2, which is
  // declared once.
  const std::vector<Case> cases = {
      // "dc" means something else on the target itself: a second xmlns:dc there would not be XML.
      {"<rdf:Description xmlns:dc='urn:not-dc' xmp:Rating='1'/>", update_of(1, {}, {"t"}),
       "<rdf:Description xmlns:dc='urn:not-dc' xmp:Rating=\"1\" xmlns:dc2=\"http://purl.org/dc/elements/1.1/\">\n"
       "   <dc2:subject>\n    <rdf:Bag>\n     <rdf:li>t</rdf:li>\n    </rdf:Bag>\n   </dc2:subject>\n"
       "  </rdf:Description>"},
      {"<x xmlns:xmp='urn:other'><rdf:Description/></x>", update_of(2, "red", {}),
       "<x xmlns:xmp='urn:other'><rdf:Description xmlns:xmp2=\"" + kXmpNs +
           "\" xmp2:Rating=\"2\" xmp2:Label=\"Red\"/></x>"},
      // A prefix rebound after the target does not hide the target's own rating.
      {"<rdf:Description/><foo xmlns:xmp='urn:other'/>", update_of(3, {}, {}),
       "<rdf:Description xmlns:xmp=\"" + kXmpNs + "\" xmp:Rating=\"3\"/><foo xmlns:xmp='urn:other'/>"},
  };
  for (const auto& c : cases) {
    const std::string got = write_ok(c.in, c.update);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(write_ok(got, c.update), got) << c.in;
    auto r = read_xmp_record(got);
    ASSERT_TRUE(r);
    // The rating is read back under "xmp2" too, which works only if the reader goes by the
    // namespace and not by the spelling of the prefix.
    EXPECT_EQ(r->rating, c.update.rating) << c.in;
  }
}

TEST(XmpWriterParts, ApplyEdits) {
  struct Case {
    std::vector<XmpEdit> edits;
    std::optional<std::string> want;
  };
  const std::string text = "0123456789";
  // An edit is a start, an end and the new text, with offsets into the original text and the end
  // not included: {2, 4, "ab"} replaces "23". The list need not be sorted. An insertion where a
  // replacement starts comes before the new text, so "i" precedes "R". Even two identical removals
  // count as overlapping, so a caller must not record the same range twice.
  const std::vector<Case> cases = {
      {{}, "0123456789"},
      {{{2, 4, "ab"}, {0, 0, "<"}, {10, 10, ">"}}, "<01ab456789>"},
      {{{3, 3, "x"}, {3, 3, "y"}}, "012xy3456789"},  // creation order at one offset
      {{{3, 5, ""}, {5, 5, "z"}}, "012z56789"},      // touching is not overlapping
      {{{5, 5, "z"}, {3, 5, ""}}, "012z56789"},
      {{{3, 3, "i"}, {3, 6, "R"}}, "012iR6789"},
      {{{2, 5, ""}, {4, 6, ""}}, std::nullopt},
      {{{2, 5, ""}, {3, 3, "in"}}, std::nullopt},  // an insertion inside a replaced range
      {{{2, 5, ""}, {2, 5, ""}}, std::nullopt},
  };
  // The text is compared on success and the message on failure. An ASSERT here ends the whole
  // test, so cases after the failing one are not run.
  for (const auto& c : cases) {
    auto r = apply_xmp_edits(text, c.edits);
    if (c.want) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "invalid argument: xmp: overlapping edits");
    }
  }
}

// ---- properties over many inputs -------------------------------------------------------

namespace {

// Built on the first call and then shared, so the references the tests hold stay valid. The
// packets differ in form: values as attributes or elements, another prefix, a self-closing
// description, and a subject list that stands in the second description.
const std::vector<std::string>& sample_packets() {
  static const std::vector<std::string> packets = {
      std::string(kXmpTemplate),
      kForeign,
      "<rdf:Description rdf:about='' xmp:Rating='2' />",
      "<rdf:Description><xmp:Rating>1</xmp:Rating><xmp:Label>Red</xmp:Label></rdf:Description>",
      "<x:xmpmeta xmlns:xap='http://ns.adobe.com/xap/1.0/'><rdf:Description/></x:xmpmeta>",
      "<rdf:Description xmp:Rating='1'><lr:hierarchicalSubject><rdf:Bag><rdf:li>P|a</rdf:li><rdf:li>Q|b</rdf:li>"
      "</rdf:Bag></lr:hierarchicalSubject></rdf:Description><rdf:Description><dc:subject/></rdf:Description>",
  };
  return packets;
}

// The ratings -1 and 7 lie outside 0..5, "teal" is no label code, and the tags include a blank
// one, characters that need escaping, a repeat in another case ("b" and "B") and one that contains
// the hierarchy separator.
const std::vector<XmpUpdate>& sample_updates() {
  static const std::vector<XmpUpdate> updates = {
      update_of(0, std::nullopt, {}),
      update_of(3, "red", {"Family", "Trip"}),
      update_of(-1, "teal", {u8(u8"Hạ Long"), u8(u8"Phở"), "& < >"}),
      update_of(7, "purple", {"a", "b", "a|b|c", "  ", "B"}),
      update_of(5, std::nullopt, {"b"}),
  };
  return updates;
}

}  // namespace

// Runs 6 packets with 5 updates each, and from each of those 30 results applies all 5 updates
// again, which gives 150 changes from one state to the next.
TEST(XmpWriterProperties, WritingTwiceEqualsOnceAndReadsBack) {
  for (const std::string& in : sample_packets()) {
    for (const XmpUpdate& u : sample_updates()) {
      const std::string once = write_ok(in, u);
      EXPECT_EQ(write_ok(once, u), once) << in;
      auto r = read_xmp_record(once);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->rating, std::clamp<std::int64_t>(u.rating, 0, 5));
      // The expected label comes from the same table of codes, and a code without a name must
      // leave no label in the packet.
      auto name = u.label ? label_to_xmp(*u.label) : std::nullopt;
      EXPECT_EQ(r->label, name ? std::optional<std::string>(*name) : std::nullopt) << once;
      const auto tags = collect_sidecar_tags(*r);
      // Only whether this list is empty matters. Testing for spaces alone is enough, since the
      // blank sample tag holds nothing else.
      Strings want;
      for (const auto& t : u.tags)
        if (t.find_first_not_of(' ') != std::string::npos) want.push_back(t);
      if (want.empty()) {
        EXPECT_FALSE(r->subjects) << once;
      } else {
        ASSERT_TRUE(tags);
        // The raw tags go into a record with nothing but subjects, so collect_sidecar_tags
        // normalises them. The writer must have stored that same list, which ties its rules for
        // trimming and repeats to those of the reading side.
        XmpRecord flat;
        flat.subjects = u.tags;
        EXPECT_EQ(r->subjects, collect_sidecar_tags(flat));
      }
      // Going from one update to another ends where writing the second directly ends.
      for (const XmpUpdate& v : sample_updates()) {
        const std::string via = write_ok(once, v);
        EXPECT_EQ(write_ok(via, v), via);
      }
    }
  }
}

TEST(XmpWriterFuzz, MutatedPacketsStayTokenizableAndIdempotent) {
  // A fixed seed repeats the same rounds on each run of the same build, so a failure can be
  // reproduced.
  std::mt19937 rng(424242);
  // Mostly delimiters, quotes and white space with a few letters and digits, so that an inserted
  // character tends to disturb the markup and not just the text.
  const std::string alphabet = "<>/='\"!?-[]&#;: \n\tabxmpRL0123456789";
  int written = 0;
  for (int round = 0; round < 2500; ++round) {
    std::string text = sample_packets()[rng() % sample_packets().size()];
    // Between 0 and 3 changes; a round with 0 passes an intact sample through. The test for an
    // empty text in the loop below protects the modulo by its size.
    const int mutations = static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations && !text.empty(); ++m) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          // Removes 1 to 6 bytes, or fewer near the end, where erase stops at the end of the text.
          text.erase(at, 1 + rng() % 6);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          // Copies up to 23 bytes from one place to another, which can repeat attributes or nest
          // and split elements. substr makes its own copy first, so inserting into the same string
          // is no problem.
          text.insert(at, text.substr(rng() % text.size(), rng() % 24));
          break;
      }
    }
    const XmpUpdate& u = sample_updates()[rng() % sample_updates().size()];
    // Called directly and not through write_ok, because a damaged packet may be refused. A refusal
    // must still come from the XMP code, as its "xmp: " prefix shows; text() lacks the "invalid
    // argument: " that display() puts in front.
    auto once = update_xmp_packet(text, u);
    if (!once) {
      const std::string& why = once.error().text();
      ASSERT_TRUE(why.starts_with("xmp: ")) << why;
      continue;
    }
    ++written;
    // A packet that was accepted must come out readable, and a second write must accept it too and
    // change nothing, even if its tags are unbalanced.
    ASSERT_TRUE(tokenize_xmp(*once)) << *once;
    auto twice = update_xmp_packet(*once, u);
    ASSERT_TRUE(twice) << twice.error().display() << "\n" << *once;
    ASSERT_EQ(*twice, *once) << text;
  }
  // Without this floor the test could pass while nearly all of the 2500 rounds were refused and
  // the checks above hardly ran.
  EXPECT_GT(written, 500);
}
