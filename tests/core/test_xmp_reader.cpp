/*
 * Checks the XMP reader layer by layer: tokenize_xmp, then entity decoding and name resolution,
 * then rating and label parsing, then the record that read_xmp_record builds from all of these.
 * The later tests cover what surrounds a record: merging its two lists into tags, loading sidecar
 * text from disk, and locating a packet inside other bytes, whole or in pieces. Most tests are
 * tables of input and wanted result that print the failing input. The fuzz tests at the end tie
 * the layers together, requiring the tokenizer and the record reader to succeed or fail together
 * with the same reason. Random input comes from fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/xmp/xmp_reader.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;
namespace fs = std::filesystem;

namespace {

using marlun::testing::u8;

// A packet around the given rdf:Description content, xmp declared on the wrapper.
std::string packet(const std::string& description_attributes, const std::string& body) {
  // The attributes are appended right behind the closing quote of xmlns:lr, so callers pass them
  // with a leading space. Both arguments go in unescaped: a body of "<xmp:Label/>" becomes a real
  // element, and an "&" must already be written as an entity if it is meant as one.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"" +
         description_attributes + ">\n" + body +
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A failed read
// is reported with the packet text and the caller goes on with an empty record, so one bad case
// does not hide the rest of a table.
XmpRecord read_ok(const std::string& text) {
  auto r = read_xmp_record(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display()) << "\n" << text;
  return r ? *r : XmpRecord{};
}

using Strings = std::vector<std::string>;

}  // namespace

// ---- tokenizer -------------------------------------------------------------------------

TEST(XmpTokenizer, NodesCarryOffsetsIntoThePacket) {
  // Nine constructs give six nodes: element, text, element, text, end tag and CDATA text. The
  // comment, the processing instruction and the DOCTYPE leave no node at all, only a gap in the
  // offsets.
  const std::string text = "<a:b x='1' y = \"two\"/>t<c>&amp;</c ><![CDATA[<raw>]]><!-- c --><?pi?><!DOCTYPE d>";
  auto nodes = tokenize_xmp(text);
  ASSERT_TRUE(nodes) << nodes.error().display();
  ASSERT_EQ(nodes->size(), 6u);
  const XmlNode& e = (*nodes)[0];
  EXPECT_EQ(e.kind, XmlNode::Kind::Element);
  EXPECT_EQ(e.name, "a:b");
  EXPECT_TRUE(e.self_closing);
  EXPECT_EQ(e.start, 0u);
  // Ends are exclusive: the node stops just past its ">", so end - start is the length of the
  // markup.
  EXPECT_EQ(e.end, text.find("/>t") + 2);
  ASSERT_EQ(e.attributes.size(), 2u);
  EXPECT_EQ(e.attributes[0].name, "x");
  EXPECT_EQ(e.attributes[0].value, "1");
  // The range runs from the first byte of the name to just past the closing quote. In "<a:b x='1'"
  // the "x" is byte 5 and the second quote is byte 9, hence 5 and 10.
  EXPECT_EQ(e.attributes[0].start, 5u);
  EXPECT_EQ(e.attributes[0].end, 10u);
  EXPECT_EQ(e.attributes[1].name, "y");
  EXPECT_EQ(e.attributes[1].value, "two");
  // The end of the last attribute, not of the tag: blanks around the "=" of y change nothing, and
  // the "/>" is still ahead.
  EXPECT_EQ(e.attribute_end, e.attributes[1].end);
  EXPECT_EQ(text.substr(e.attribute_end, 2), "/>");

  EXPECT_EQ((*nodes)[1].kind, XmlNode::Kind::Text);
  EXPECT_EQ((*nodes)[1].text, "t");
  EXPECT_FALSE((*nodes)[1].raw);
  const XmlNode& c = (*nodes)[2];
  EXPECT_EQ(c.name, "c");
  EXPECT_FALSE(c.self_closing);
  EXPECT_EQ(c.attribute_end, c.start + 2);  // just past the name
  EXPECT_EQ((*nodes)[3].text, "&amp;");     // not decoded by the tokenizer
  EXPECT_EQ((*nodes)[4].kind, XmlNode::Kind::EndTag);
  EXPECT_EQ(text.substr((*nodes)[4].start, (*nodes)[4].end - (*nodes)[4].start), "</c >");
  // The raw flag is what tells CDATA from ordinary text. The record reader depends on it, because
  // entities inside CDATA must stay as written while those in plain text are decoded.
  EXPECT_TRUE((*nodes)[5].raw);
  EXPECT_EQ((*nodes)[5].text, "<raw>");
}

TEST(XmpTokenizer, WhitespaceBetweenTagsIsText) {
  auto nodes = tokenize_xmp("<a>\n  <b/>\n</a>");
  ASSERT_TRUE(nodes);
  // The order is <a>, blank text, <b/>, blank text, </a>. A self-closing element yields one node
  // and no end tag, and blank text is left for the reader above to drop.
  ASSERT_EQ(nodes->size(), 5u);
  EXPECT_EQ((*nodes)[1].text, "\n  ");
  EXPECT_EQ((*nodes)[3].text, "\n");
}

TEST(XmpTokenizer, AttributesNeedNoSpaceBetweenThemAndDuplicatesAreKept) {
  auto nodes = tokenize_xmp("<a x='1'y=\"2\" x='3'>");
  ASSERT_TRUE(nodes);
  // Strict XML would refuse the second x. Here both stay in the order written, so index 2 is the
  // later x with the value 3.
  ASSERT_EQ((*nodes)[0].attributes.size(), 3u);
  EXPECT_EQ((*nodes)[0].attributes[1].name, "y");
  EXPECT_EQ((*nodes)[0].attributes[2].value, "3");
}

TEST(XmpTokenizer, QuotesOfTheOtherKindStayInsideTheValue) {
  auto nodes = tokenize_xmp("<a x='say \"hi\"' y=\"it's\">");
  ASSERT_TRUE(nodes);
  EXPECT_EQ((*nodes)[0].attributes[0].value, "say \"hi\"");
  EXPECT_EQ((*nodes)[0].attributes[1].value, "it's");
}

TEST(XmpTokenizer, EndTagNamesAreNotCheckedAndNothingMustBalance) {
  // Each tag is a node of its own, and pairing them is not the tokenizer's business. The record
  // reader therefore has to cope with end tags that match nothing.
  auto nodes = tokenize_xmp("</never-opened><a><b></a>");
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->size(), 4u);
}

TEST(XmpTokenizer, CommentAndInstructionSearchesStartAtTheirOwnLessThan) {
  // "<!-->" holds "-->" from its third byte on, "<?>" holds "?>".
  auto nodes = tokenize_xmp("<!-->x<?>y");
  ASSERT_TRUE(nodes);
  // Only the two texts are left. A search that began behind the opening "<!--" or "<?" would find
  // no end in this input and report an unterminated construct instead.
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].text, "x");
  EXPECT_EQ((*nodes)[1].text, "y");
}

TEST(XmpTokenizer, ErrorsNameTheirReason) {
  // The reason depends on where the input breaks off: after the tag name or a finished attribute
  // it is an unterminated tag, after an attribute name a bad attribute, after "=" an unquoted
  // value, and after the opening quote an unterminated value. An empty reason marks input that
  // must succeed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a><!-- never closed", "xmp: unterminated comment"},
      {"<![CDATA[ never", "xmp: unterminated CDATA"},
      {"<?xpacket begin", "xmp: unterminated processing instruction"},
      {"<!DOCTYPE x", "xmp: unterminated declaration"},
      {"<a></a", "xmp: unterminated end tag"},
      {"<a", "xmp: unterminated tag"},
      {"<a x='1'", "xmp: unterminated tag"},
      {"<a x='1' ", "xmp: unterminated tag"},
      {"<>", "xmp: empty tag name"},
      {"< a>", "xmp: empty tag name"},
      {"</>", ""},  // an end tag: its text is never looked at
      {"<a / >", "xmp: stray '/' in tag"},
      {"<a x='1'/ >", "xmp: stray '/' in tag"},
      {"<a x>", "xmp: bad attribute"},
      {"<a x", "xmp: bad attribute"},
      {"<a =''>", "xmp: bad attribute"},
      {"<a x y='1'>", "xmp: bad attribute"},
      {"<a x=1>", "xmp: attribute value is not quoted"},
      {"<a x=", "xmp: attribute value is not quoted"},
      {"<a x = ", "xmp: attribute value is not quoted"},
      {"<a x='1>", "xmp: unterminated attribute value"},
      {"<a x=\"", "xmp: unterminated attribute value"},
      {"<a x=\"1'>", "xmp: unterminated attribute value"},
  };
  for (const auto& [text, want] : cases) {
    auto r = tokenize_xmp(text);
    if (want.empty()) {
      EXPECT_TRUE(r) << text;
      continue;
    }
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument) << text;
    EXPECT_EQ(r.error().text(), want) << text;
    // text() holds the bare reason, while display() puts the error kind in front of it. Both are
    // pinned, since the sidecar tests compare the displayed form.
    EXPECT_EQ(r.error().display(), "invalid argument: " + want) << text;
  }
}

// ---- entities and names ----------------------------------------------------------------

TEST(XmpEntities, Table) {
  // Anything that is not a complete, known reference is kept byte for byte rather than dropped or
  // reported. In "&&amp;" the first "&" stays and decoding resumes at the very next byte, so the
  // reference behind it still counts. The result is not scanned again: "&amp;lt;" becomes "&lt;"
  // and stops there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#x41;&#X41;&#65;", "AAA"},
      {"&#x1EA1;", u8(u8"ạ")},
      {"&#x1F600;", u8(u8"😀")},
      {"&#0065;", "A"},
      {"&#xD800;", "&#xD800;"},  // a surrogate stays literal
      {"&#xDFFF;", "&#xDFFF;"},
      {"&#x110000;", "&#x110000;"},  // above the last code point
      {"&#x10FFFF;", u8(u8"\U0010FFFF")},
      {"&nbsp;", "&nbsp;"},
      {"&AMP;", "&AMP;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#-5;", "&#-5;"},
      {"&#+5;", "&#+5;"},
      {"&#x4G;", "&#x4G;"},
      {"&#12a;", "&#12a;"},
      {"&;", "&;"},
      {"&", "&"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&#00000065;", "A"},  // the ";" ten bytes after the "&": still a reference
      {"&#x0000041;", "A"},
      {"&#000000065;", "&#000000065;"},  // the ";" is eleven bytes after the "&"
      {"&&amp;", "&&"},
      {"&amp;lt;", "&lt;"},  // decoded once only
      {"x&lt", "x&lt"},
      {"&lt;&#x3C;&#60;", "<<<"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_xml_entities(in), want) << in;
}

TEST(XmpNames, ResolutionThroughTheTableAndTheBuiltIns) {
  NamespaceTable table;
  auto nodes = tokenize_xmp("<e xmlns='urn:default' xmlns:my=\"urn:my&amp;x\" xmlns:xmp='urn:other' other='1'>");
  ASSERT_TRUE(nodes);
  add_namespace_declarations(table, (*nodes)[0].attributes);
  // Three entries from four attributes: "other" is no declaration and is passed over. The default
  // namespace is stored under the empty prefix.
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(""), "urn:default");
  EXPECT_EQ(table.at("my"), "urn:my&x");  // decoded

  struct Case {
    std::string name, ns, local;
  };
  // The lookup goes to the table first, then to the built-in prefixes, and otherwise gives an
  // empty namespace instead of an error. The local name is filled in even when the prefix is
  // unknown. A name without a prefix and one that starts with a colon both use the entry for the
  // empty prefix.
  const std::vector<Case> cases = {
      {"plain", "urn:default", "plain"},
      {"my:thing", "urn:my&x", "thing"},
      {"xmp:Rating", "urn:other", "Rating"},  // a declaration wins over the built-in
      {"xap:Rating", std::string(kXmpNamespace), "Rating"},
      {"dc:subject", std::string(kDcNamespace), "subject"},
      {"lr:hierarchicalSubject", std::string(kLightroomNamespace), "hierarchicalSubject"},
      {"rdf:li", std::string(kRdfNamespace), "li"},
      {"x:xmpmeta", "", "xmpmeta"},  // not a built-in
      {"unknown:a", "", "a"},
      {":a", "urn:default", "a"},  // empty prefix
      {"a:b:c", "", "b:c"},        // split at the first colon
  };
  for (const auto& c : cases) {
    auto r = resolve_xml_name(table, c.name);
    EXPECT_EQ(r.namespace_name, c.ns) << c.name;
    EXPECT_EQ(r.local_name, c.local) << c.name;
  }
  // Without a default declaration an unprefixed name has no namespace, and there is no built-in to
  // fall back on.
  EXPECT_EQ(resolve_xml_name(NamespaceTable{}, "plain").namespace_name, "");
}

TEST(XmpNames, LaterDeclarationReplacesEarlierForTheRestOfThePacket) {
  // The second rdf:Description rebinds "q" to the XMP namespace: its rating counts, and the
  // binding never goes out of scope, so the third one's rating counts too.
  const std::string text =
      "<x xmlns:q='urn:nothing'><rdf:Description q:Rating='1'/></x>"
      "<y xmlns:q='http://ns.adobe.com/xap/1.0/'><rdf:Description q:Rating='2'/></y>"
      "<rdf:Description q:Label='Blue'/>";
  XmpRecord r = read_ok(text);
  EXPECT_EQ(r.rating, 2);
  // The third description declares nothing and stands after </y>, so this label can be read only
  // if the binding made on <y> outlives its element.
  EXPECT_EQ(r.label, "Blue");
}

// ---- ratings and labels ----------------------------------------------------------------

TEST(XmpRating, Parse) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The text is trimmed and must then be a number as a whole. Halves round away from zero: 2.5
  // gives 3, -2.5 gives -3 and 0.5 gives 1. Values outside 64 bits are clamped, so 1e30 gives
  // kMax, but an exponent too large for a floating-point number, as in 1e99999, gives no value,
  // while 1e-99999 fades to 0. Nothing is limited to a range of stars here: -1, 7 and 100 pass
  // through.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"3", 3},
      {"  3  ", 3},
      {u8(u8"\u00A03\u3000"), 3},  // Unicode white space
      {"+4", 4},
      {"-1", -1},
      {"7", 7},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", kMax},  // too big for an integer: read as a number, saturated
      {"-99999999999999999999", kMin},
      {"3.6", 4},
      {"2.5", 3},
      {"-2.5", -3},
      {"-0.4", 0},
      {"0.5", 1},
      {"1e30", kMax},
      {"-1e30", kMin},
      {"1E2", 100},
      {"2.5e-1", 0},
      {"1e-99999", 0},
      {"1e99999", std::nullopt},
      {".5", 1},
      {"5.", 5},
      {"+3.2", 3},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"3 stars", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"infinity", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"0x10", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1,5", std::nullopt},
      {"3.6.1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_xmp_rating(text), want) << "[" << text << "]";
}

TEST(XmpLabel, FromXmp) {
  // Matching ignores letter case and surrounding white space, Unicode blanks included, but needs
  // the whole word: "redd" and "re d" give nothing. Several names share a code, such as Cyan, teal
  // and Turquoise for aqua, so the mapping cannot be reversed exactly.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Red", "red"},           {"red", "red"},         {"RED", "red"},          {"Orange", "orange"},
      {"Yellow", "yellow"},     {"Green", "green"},     {"Aqua", "aqua"},        {"Cyan", "aqua"},
      {"teal", "aqua"},         {"Turquoise", "aqua"},  {"Blue", "blue"},        {"Purple", "purple"},
      {"Violet", "purple"},     {"Pink", "pink"},       {"  MAGENTA  ", "pink"}, {"\tgreen\n", "green"},
      {"none", std::nullopt},   {"", std::nullopt},     {"  ", std::nullopt},    {"Select", std::nullopt},
      {"Second", std::nullopt}, {"re d", std::nullopt}, {"redd", std::nullopt},  {u8(u8"\u00A0Blue\u2003"), "blue"},
  };
  for (const auto& [text, want] : cases) {
    auto got = label_from_xmp(text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << "[" << text << "]";
  }
}

TEST(XmpLabel, ToXmpTakesLibraryCodesOnly) {
  // Stricter than label_from_xmp: the code must match exactly, with no trimming, case folding or
  // synonyms. " red" and "teal" are refused here although the other direction accepts both.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"red", "Red"},        {"orange", "Orange"},   {"yellow", "Yellow"},   {"green", "Green"},
      {"aqua", "Aqua"},      {"blue", "Blue"},       {"purple", "Purple"},   {"pink", "Pink"},
      {"Red", std::nullopt}, {"teal", std::nullopt}, {" red", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [code, want] : cases) {
    auto got = label_to_xmp(code);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << code;
    // Every XMP name reads back as its code.
    if (got) {
      // Only code to name and back is lossless. The other way round loses the spelling: "teal"
      // reads as aqua, which is written as "Aqua".
      EXPECT_EQ(label_from_xmp(*got), code);
    }
  }
}

// ---- the record ------------------------------------------------------------------------

TEST(XmpRecordReader, AttributesOnTheDescription) {
  const std::string text =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmp:Rating='4' xmp:Label='Red'/></rdf:RDF></x:xmpmeta>";
  XmpRecord r = read_ok(text);
  EXPECT_EQ(r.rating, 4);
  EXPECT_EQ(r.label, "Red");
  // No value means the packet has no such element, which is different from an element with an
  // empty list. The record keeps the two apart.
  EXPECT_FALSE(r.subjects);
  EXPECT_FALSE(r.hierarchical_subjects);

  // Undeclared: "xmp" is a built-in prefix.
  XmpRecord undeclared = read_ok("<rdf:Description xmp:Rating='4'/>");
  EXPECT_EQ(undeclared.rating, 4);
  // Another prefix bound to the namespace reads the same.
  XmpRecord other = read_ok("<rdf:Description xmlns:basic='http://ns.adobe.com/xap/1.0/' basic:Rating='4'/>");
  EXPECT_EQ(other.rating, 4);
  // Recognised by namespace, not by prefix: "xmp" bound elsewhere is not the rating.
  XmpRecord rebound = read_ok("<rdf:Description xmlns:xmp='urn:elsewhere' xmp:Rating='4'/>");
  EXPECT_FALSE(rebound.rating);
  // Unprefixed attributes take the default namespace.
  XmpRecord by_default = read_ok("<rdf:Description xmlns='http://ns.adobe.com/xap/1.0/' Rating='2'/>");
  // Namespaces in XML gives unprefixed attributes no namespace at all. This reader resolves them
  // like element names, and under the stricter rule this rating would be lost.
  EXPECT_EQ(by_default.rating, 2);
}

TEST(XmpRecordReader, AttributeValuesAreDecodedAndTrimmed) {
  XmpRecord r = read_ok("<rdf:Description xmp:Rating=' &#51; ' xmp:Label=' &lt;Blue&gt; '/>");
  EXPECT_EQ(r.rating, 3);
  // The record holds the label as text, decoded and trimmed, not as a colour code, so an unknown
  // name such as this one survives.
  EXPECT_EQ(r.label, "<Blue>");
  XmpRecord empty = read_ok("<rdf:Description xmp:Label='  '/>");
  // A blank attribute still counts as a label, an empty one. Blank text inside an xmp:Label
  // element does not.
  EXPECT_EQ(empty.label, "");
}

TEST(XmpRecordReader, RatingElements) {
  struct Case {
    std::string body;
    std::optional<std::int64_t> rating;
  };
  // Text counts for the element directly around it, so the 3 inside <x> is not a rating. Text that
  // does not parse is no error and changes nothing: 5 followed by junk stays 5, while 5 followed
  // by 2 becomes 2.
  const std::vector<Case> cases = {
      {"<xmp:Rating> 3 </xmp:Rating>", 3},
      {"<xmp:Rating>3.6</xmp:Rating>", 4},
      {"<xmp:Rating>-1</xmp:Rating>", -1},
      {"<xmp:Rating>abc</xmp:Rating>", std::nullopt},
      {"<xmp:Rating>5</xmp:Rating><xmp:Rating>2</xmp:Rating>", 2},
      {"<xmp:Rating>5</xmp:Rating><xmp:Rating>junk</xmp:Rating>", 5},  // no parse keeps the value
      {"<xmp:Rating><![CDATA[4]]></xmp:Rating>", 4},
      {"<xmp:Rating>&#52;</xmp:Rating>", 4},
      {"<xmp:Rating/>", std::nullopt},
      {"<xmp:Rating><x>3</x></xmp:Rating>", std::nullopt},  // text of another element
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(packet("", c.body)).rating, c.rating) << c.body;
  // Later occurrences win across descriptions and forms.
  const std::string two =
      "<rdf:Description xmp:Rating='5'/><rdf:Description><xmp:Rating>1</xmp:Rating>"
      "</rdf:Description><rdf:Description xmp:Rating='2'/>";
  // Attribute and element forms share one value in document order: 5, then 1, then 2. Neither form
  // takes precedence over the other.
  EXPECT_EQ(read_ok(two).rating, 2);
}

TEST(XmpRecordReader, LabelForms) {
  struct Case {
    std::string attrs, body;
    std::optional<std::string> label;
  };
  // Three nearly equal forms differ. <xmp:Label/> sets an empty label and even replaces an earlier
  // Blue, while <xmp:Label></xmp:Label> and an element with only blanks set nothing. The
  // self-closing form is acted on as a tag, the others only through text that is not blank.
  const std::vector<Case> cases = {
      {"", "<xmp:Label>Green</xmp:Label>", "Green"},
      {"", "<xmp:Label>  Green \n</xmp:Label>", "Green"},
      {"", "<xmp:Label/>", ""},
      {"", "<xmp:Label></xmp:Label>", std::nullopt},
      {"", "<xmp:Label>   </xmp:Label>", std::nullopt},
      {"", "<xmp:Label><rdf:Alt><rdf:li xml:lang='x-default'>Red</rdf:li></rdf:Alt></xmp:Label>",
       std::nullopt},  // a label in an rdf:Alt is not read
      {" xmp:Label='Blue'", "<xmp:Label>Red</xmp:Label>", "Red"},
      {" xmp:Label='Blue'", "<xmp:Label/>", ""},
      {"", "<other xmp:Label='Red' xmp:Rating='3'/>", std::nullopt},  // only on rdf:Description
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(packet(c.attrs, c.body)).label, c.label) << c.body;
  EXPECT_FALSE(read_ok(packet("", "<other xmp:Rating='3'/>")).rating);
}

TEST(XmpRecordReader, Subjects) {
  struct Case {
    std::string body;
    std::optional<Strings> subjects;
    std::optional<Strings> hierarchical;
  };
  // An element that is present gives a list, possibly empty, and an absent one gives no value.
  // Only text inside rdf:li is taken, whatever container surrounds it. Each text node is trimmed,
  // dropped if blank, and added as its own item, so "one<!-- c -->two" gives two entries because
  // the comment splits the text. A second dc:subject adds to the first, unlike ratings and labels,
  // where the later one replaces.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {"<dc:subject/>", Strings{}, std::nullopt},
      {"<dc:subject><rdf:Bag/></dc:subject>", Strings{}, std::nullopt},
      {"<dc:subject><rdf:Bag></rdf:Bag></dc:subject>", Strings{}, std::nullopt},
      {"<dc:subject><rdf:Seq><rdf:li>A&amp;B</rdf:li><rdf:li>   </rdf:li></rdf:Seq></dc:subject>", Strings{"A&B"},
       std::nullopt},
      {"<dc:subject><rdf:Bag><rdf:li><![CDATA[&amp;]]></rdf:li></rdf:Bag></dc:subject>", Strings{"&amp;"},
       std::nullopt},
      {"<dc:subject><rdf:Bag><rdf:li>b</rdf:li><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>",
       Strings{"b", "a", "b"}, std::nullopt},  // neither split nor deduplicated
      {"<dc:subject><rdf:Bag><rdf:li>a, b</rdf:li></rdf:Bag></dc:subject>", Strings{"a, b"}, std::nullopt},
      {"<dc:subject><rdf:Alt><rdf:li>x</rdf:li></rdf:Alt></dc:subject>", Strings{"x"}, std::nullopt},
      {"<dc:subject><rdf:li>direct</rdf:li></dc:subject>", Strings{"direct"}, std::nullopt},
      {"<dc:subject><rdf:Bag><rdf:li>one<!-- c -->two</rdf:li></rdf:Bag></dc:subject>", Strings{"one", "two"},
       std::nullopt},
      {"<dc:subject><rdf:Bag><rdf:li>one<![CDATA[ two ]]></rdf:li></rdf:Bag></dc:subject>", Strings{"one", "two"},
       std::nullopt},
      {"<dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>"
       "<dc:subject><rdf:Bag><rdf:li>b</rdf:li></rdf:Bag></dc:subject>",
       Strings{"a", "b"}, std::nullopt},
      {"<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Asia|Hanoi</rdf:li><rdf:li>People|</rdf:li>"
       "</rdf:Bag></lr:hierarchicalSubject>",
       std::nullopt, Strings{"Places|Asia|Hanoi", "People|"}},
      {"<lr:hierarchicalSubject/>", std::nullopt, Strings{}},
      {"<rdf:Bag><rdf:li>stray</rdf:li></rdf:Bag>", std::nullopt, std::nullopt},
      {"<dc:subject>loose text</dc:subject>", Strings{}, std::nullopt},
      {"<dc:title><rdf:Alt><rdf:li>Title</rdf:li></rdf:Alt></dc:title>", std::nullopt, std::nullopt},
      {u8(u8"<dc:subject><rdf:Bag><rdf:li>Hạ Long</rdf:li><rdf:li>Phở</rdf:li></rdf:Bag></dc:subject>"),
       Strings{u8(u8"Hạ Long"), u8(u8"Phở")}, std::nullopt},
  };
  for (const auto& c : cases) {
    XmpRecord r = read_ok(packet("", c.body));
    EXPECT_EQ(r.subjects, c.subjects) << c.body;
    EXPECT_EQ(r.hierarchical_subjects, c.hierarchical) << c.body;
  }
  // dc:subject as an attribute is not read.
  EXPECT_FALSE(read_ok("<rdf:Description dc:subject='a'/>").subjects);
}

TEST(XmpRecordReader, ListItemsInsideBothListsGoToSubjects) {
  XmpRecord r = read_ok(
      "<lr:hierarchicalSubject><dc:subject><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></dc:subject>"
      "<rdf:Bag><rdf:li>y</rdf:li></rdf:Bag></lr:hierarchicalSubject>");
  // The x lies within both elements and dc:subject wins, though it is the inner one. Once
  // dc:subject is closed only the outer list is open, so y goes there.
  EXPECT_EQ(r.subjects, Strings{"x"});
  EXPECT_EQ(r.hierarchical_subjects, Strings{"y"});
}

TEST(XmpRecordReader, UnbalancedAndMisnamedEndTagsAreTolerated) {
  // The first two end tags arrive while no element is open, </wrong> stands in the place of the
  // rating's own end tag, and rdf:Description is still open when the input stops. None of this may
  // end the read or lose a value.
  XmpRecord r = read_ok("</a></b><rdf:Description><xmp:Rating>3</wrong><xmp:Label>Red</xmp:Label>");
  EXPECT_EQ(r.rating, 3);
  EXPECT_EQ(r.label, "Red");
  // Text outside any element is ignored.
  EXPECT_EQ(read_ok("5<xmp:Rating>2</xmp:Rating>9").rating, 2);
}

TEST(XmpRecordReader, CommentsInstructionsAndDoctypeAnywhereAreIgnored) {
  const std::string text =
      "<?xml version='1.0'?><!DOCTYPE x:xmpmeta><!-- xmp:Rating='5' -->"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><?xpacket begin=''?><rdf:RDF><!-- <rdf:Description xmp:Rating='5'/> -->"
      "<rdf:Description><xmp:Rating><!-- 5 -->2</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket "
      "end='w'?>";
  // The packet declares neither rdf nor xmp, so both resolve through the built-in prefixes. Inside
  // the rating the comment leaves no node, and the 2 is the only text to parse.
  XmpRecord r = read_ok(text);
  EXPECT_EQ(r.rating, 2);
  EXPECT_FALSE(r.label);
}

TEST(XmpRecordReader, TokenizerErrorsEndTheRead) {
  auto r = read_xmp_record("<rdf:Description xmp:Rating='4'/><a x=1>");
  // The valid rating of 4 comes before the broken tag, yet no partial record is handed back: the
  // result is an error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: xmp: attribute value is not quoted");
}

TEST(XmpRecordReader, EmptyAndTextOnlyPacketsHaveNothing) {
  // A packet with nothing of interest is a success with a default record, not an error.
  for (const char* text : {"", "   ", "just text", "<a/>"}) EXPECT_EQ(read_ok(text), XmpRecord{}) << text;
}

// ---- tags of a record ------------------------------------------------------------------

TEST(XmpSidecarTags, Collect) {
  struct Case {
    std::optional<Strings> subjects, hierarchical;
    std::optional<Strings> want;
  };
  // Subjects come first, then the last segment of every hierarchical path. Names are trimmed,
  // blanks dropped, and repeats removed without regard to case, keeping the first spelling: with
  // the subject "Hanoi", the path "Places|Asia|hanoi" adds nothing, while "People|Lan" adds "Lan".
  // "Places|" ends in an empty segment and gives no tag. There is no value only when both lists
  // are absent; an empty list alone gives an empty result.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {Strings{}, std::nullopt, Strings{}},
      {std::nullopt, Strings{}, Strings{}},
      {Strings{"b", "a"}, std::nullopt, Strings{"b", "a"}},
      {Strings{" a ", "A", "", "  "}, std::nullopt, Strings{"a"}},
      {Strings{"Hanoi"}, Strings{"Places|Asia|hanoi", "People|Lan", "Trip"}, Strings{"Hanoi", "Lan", "Trip"}},
      {std::nullopt, Strings{"Places|", "|x", "a|b|c"}, Strings{"x", "c"}},
      {std::nullopt, Strings{"Places| Hạ Long "}, Strings{u8(u8"Hạ Long")}},
      {Strings{u8(u8"PHỞ")}, Strings{u8(u8"Food|phở")}, Strings{u8(u8"PHỞ")}},  // full Unicode case
  };
  for (const auto& c : cases) {
    XmpRecord r;
    r.subjects = c.subjects;
    r.hierarchical_subjects = c.hierarchical;
    EXPECT_EQ(collect_sidecar_tags(r), c.want);
  }
}

// ---- sidecar files ---------------------------------------------------------------------

TEST(XmpSidecarFile, SizeLimitBomAndEncoding) {
  marlun::testing::TempDir dir;
  const std::string body = "<x:xmpmeta><rdf:Description xmp:Rating='1'/></x:xmpmeta>";

  const auto file_of = [&](const std::string& name, const std::string& bytes) {
    marlun::testing::write_file(dir / name, bytes);
    return dir / name;
  };
  auto plain = read_sidecar_text(file_of("plain.xmp", body));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, body);
  auto bom = read_sidecar_text(file_of("bom.xmp", "\xEF\xBB\xBF" + body));
  ASSERT_TRUE(bom);
  EXPECT_EQ(*bom, body);
  auto only_one_bom = read_sidecar_text(file_of("bom2.xmp", "\xEF\xBB\xBF\xEF\xBB\xBF" + body));
  ASSERT_TRUE(only_one_bom);
  // One byte order mark is removed. The second is valid UTF-8 and stays as part of the text.
  EXPECT_EQ(*only_one_bom, "\xEF\xBB\xBF" + body);
  auto empty = read_sidecar_text(file_of("empty.xmp", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  // Three ways not to be UTF-8: UTF-16 text with its own byte order mark, a lone Latin-1 byte, and
  // a surrogate encoded in three bytes. The first needs its length of 6 spelled out, or the string
  // would end at the first zero byte.
  for (const std::string& bad :
       {std::string("\xFF\xFE<\0x\0", 6), std::string("caf\xE9"), std::string("\xED\xA0\x80")}) {
    auto r = read_sidecar_text(file_of("bad.xmp", bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: xmp: not UTF-8");
  }

  // Exactly the limit is read; one byte more is refused.
  std::string big(kMaxSidecarBytes, ' ');
  // Overwrites the first bytes in place, so the length stays exactly at the limit, and the padding
  // of spaces keeps the text valid UTF-8.
  big.replace(0, body.size(), body);
  auto at_limit = read_sidecar_text(file_of("limit.xmp", big));
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(at_limit->size(), kMaxSidecarBytes);
  big.push_back(' ');
  auto over = read_sidecar_text(file_of("over.xmp", big));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "invalid argument: xmp: sidecar too big");
}

TEST(XmpSidecarFile, MissingFilesAndFoldersAreIoErrors) {
  marlun::testing::TempDir dir;
  auto missing = read_sidecar_text(dir / "nothing.xmp");
  ASSERT_FALSE(missing);
  // The Io kind separates a file that cannot be read from one whose content is refused, which is
  // reported as InvalidArgument.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  fs::create_directory(dir / "folder.xmp");
  auto folder = read_sidecar_text(dir / "folder.xmp");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), CoreError::Kind::Io);
  // A pipe named like a sidecar fails at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.xmp").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a reader that opened it that way would hang the test rather than fail it.
  auto pipe = read_sidecar_text(dir / "pipe.xmp");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind(), CoreError::Kind::Io);
}

// ---- embedded packets ------------------------------------------------------------------

TEST(XmpEmbeddedPacket, Find) {
  struct Case {
    std::string bytes;
    std::optional<std::string> packet;
  };
  const std::string p = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
  // The range covers the xmpmeta element alone, without the xpacket instructions around it. A
  // start without any end gives no packet. The explicit length of 33 keeps the zero bytes of the
  // binary header in the string, which lets the search run across them.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"\xFF\xD8 no packet", std::nullopt},
      {std::string("\xFF\xE1\0\0http://ns.adobe.com/xap/1.0/\0", 33) + "<?xpacket begin?>" + p +
           "   <?xpacket end='w'?>",
       p},
      {"<x:xmpmeta never ends", std::nullopt},
      {"<xmpmeta a='1'>body</xmpmeta>", "<xmpmeta a='1'>body</xmpmeta>"},
      {"<xmpmeta>first</xmpmeta>" + p, p},  // the prefixed start is searched first
      {"<x:xmpmeta>a</xmpmeta>b</x:xmpmeta>", "<x:xmpmeta>a</xmpmeta>b</x:xmpmeta>"},
      {"<x:xmpmeta>a</xmpmeta>b", "<x:xmpmeta>a</xmpmeta>"},  // the plain end when no prefixed one follows
      {"</x:xmpmeta><x:xmpmeta>z</x:xmpmeta>", "<x:xmpmeta>z</x:xmpmeta>"},  // the end is searched from the start on
      {"<<x<x:xmpmeta>y</x:xmpmeta>", "<x:xmpmeta>y</x:xmpmeta>"},           // a start right after other '<'
      {"<xmpmeta>1</xmpmeta><xmpmeta>2</xmpmeta>", "<xmpmeta>1</xmpmeta>"},  // the first plain one
  };
  for (const auto& c : cases) {
    auto r = find_xmp_packet(c.bytes);
    if (!c.packet) {
      EXPECT_FALSE(r) << c.bytes;
      continue;
    }
    ASSERT_TRUE(r) << c.bytes;
    // Offsets count from the start of all the bytes, and the end lies just past the closing
    // marker.
    EXPECT_EQ(c.bytes.substr(r->start, r->end - r->start), *c.packet);
  }
}

// The rule as it reads: the first prefixed start, else the first plain one;
// from there the first prefixed end, else the first plain one.
std::optional<XmpPacketRange> packet_by_the_rule(std::string_view b) {
  // A plain start is considered only if no prefixed one exists anywhere, even further on. The
  // markers leave out the ">" so that attributes may follow the name.
  std::size_t start = b.find("<x:xmpmeta");
  if (start == std::string_view::npos) start = b.find("<xmpmeta");
  if (start == std::string_view::npos) return std::nullopt;
  // The prefixed end wins even when a plain one comes earlier: in
  // "<x:xmpmeta>a</xmpmeta>b</x:xmpmeta>" the start is 0, this search stops at 23, and the range
  // ends at 35. The 12 here and the 10 below are the lengths of the end markers.
  if (std::size_t end = b.find("</x:xmpmeta>", start); end != std::string_view::npos)
    return XmpPacketRange{start, end + 12};
  if (std::size_t end = b.find("</xmpmeta>", start); end != std::string_view::npos)
    return XmpPacketRange{start, end + 10};
  return std::nullopt;
}

// Random bytes strewn with markers and their beginnings, found whole and in
// pieces of every size (markers cut by the pieces' edges included).
TEST(XmpEmbeddedPacket, PiecesFindWhatTheWholeFinds) {
  // The generator's sequence is fixed by the standard for a given seed, and plain remainders are
  // used in place of the library's distributions, whose results may differ between
  // implementations.
  std::mt19937 rng(20260101);
  const std::string parts[] = {"<x:xmpmeta", "<xmpmeta", "</x:xmpmeta>", "</xmpmeta>", "<x:xmp",
                               "</x",        "<",        "<x",           "<<"};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const std::size_t size = rng() % 400;
    while (bytes.size() < size) {
      // About one draw in six adds a marker or the beginning of one. The rest are single
      // characters that also occur in markers, so near misses are frequent.
      if (rng() % 6 == 0)
        bytes += parts[rng() % std::size(parts)];
      else
        bytes += "ax:/m>"[rng() % 6];
    }
    const auto want = packet_by_the_rule(bytes);
    EXPECT_EQ(find_xmp_packet(bytes), want) << bytes;
    // The sizes cluster around 12, the length of the longest marker "</x:xmpmeta>", where a cut is
    // most likely to be handled wrongly. A size of 1 cuts every marker at each of its bytes.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{11}, std::size_t{12},
                              std::size_t{13}, std::size_t{40}, std::size_t{rng() % 60 + 1}}) {
      XmpPacketSearch search;
      std::string held;  // what the last look left, then the next piece
      std::size_t at = 0, given = 0;
      // The body runs at least once, so empty input also gets a look with last set.
      for (bool last = false; !last;) {
        const std::size_t n = std::min(piece, bytes.size() - given);
        held += bytes.substr(given, n);
        given += n;
        last = given == bytes.size();
        // look() gets the bytes at hand, their offset in the whole input, and whether more will
        // follow. It returns how many bytes at the tail it still needs, and these must be
        // presented again in front of the next piece.
        const std::size_t left = search.look(held, at, last);
        // Must hold before the subtraction below: the sizes are unsigned, so a larger value would
        // wrap around.
        ASSERT_LE(left, held.size());
        // Moves by what was dropped, so that it stays the offset of the first held byte: with 13
        // bytes held and 5 still needed, it advances by 8.
        at += held.size() - left;
        held = held.substr(held.size() - left);
      }
      EXPECT_EQ(search.result(), want) << "pieces of " << piece << ": " << bytes;
    }
  }
}

// ---- fuzz ------------------------------------------------------------------------------

namespace {

const std::set<std::string>& tokenizer_reasons() {
  // The complete list of texts the fuzz tests accept. A new or reworded tokenizer error has to be
  // entered here too, or those tests fail as soon as they run into it.
  static const std::set<std::string> reasons = {"xmp: unterminated comment",
                                                "xmp: unterminated CDATA",
                                                "xmp: unterminated processing instruction",
                                                "xmp: unterminated declaration",
                                                "xmp: unterminated end tag",
                                                "xmp: unterminated tag",
                                                "xmp: empty tag name",
                                                "xmp: stray '/' in tag",
                                                "xmp: bad attribute",
                                                "xmp: attribute value is not quoted",
                                                "xmp: unterminated attribute value"};
  return reasons;
}

// Checks the invariants of one tokenization: offsets inside the text, in order, views
// matching the offsets.
void check_nodes(const std::string& text, const std::vector<XmlNode>& nodes) {
  // Nodes may leave gaps, where comments and the like were skipped, but must not overlap or go
  // backwards. A failed ASSERT leaves only this function; the calling test is marked as failed and
  // carries on.
  std::size_t last_end = 0;
  for (const XmlNode& n : nodes) {
    ASSERT_LE(n.start, n.end);
    ASSERT_LE(n.end, text.size());
    ASSERT_GE(n.start, last_end);
    last_end = n.end;
    if (n.kind == XmlNode::Kind::Text) {
      // Comparing addresses proves that the text is a view into the packet and not a copy, so the
      // packet must outlive its nodes. It holds for CDATA as well, whose range therefore covers
      // the content only, without "<![CDATA[" and "]]>".
      ASSERT_EQ(n.text.data(), text.data() + n.start);
      ASSERT_EQ(n.text.size(), n.end - n.start);
    } else if (n.kind == XmlNode::Kind::Element) {
      ASSERT_EQ(text[n.start], '<');
      ASSERT_EQ(text[n.end - 1], '>');
      ASSERT_FALSE(n.name.empty());
      ASSERT_LE(n.attribute_end, n.end);
      for (const XmlAttribute& a : n.attributes) {
        ASSERT_GT(a.end, a.start);
        // Attributes end at or before attribute_end, and each range begins at the name itself, not
        // at the blank in front of it.
        ASSERT_LE(a.end, n.attribute_end);
        ASSERT_EQ(a.name.data(), text.data() + a.start);
      }
    } else {
      // End tags are the remaining kind.
      ASSERT_EQ(text.substr(n.start, 2), "</");
      ASSERT_EQ(text[n.end - 1], '>');
    }
  }
}

}  // namespace

TEST(XmpReaderFuzz, MutatedPacketsNeverCrashAndFailOnlyWithKnownReasons) {
  const std::vector<std::string> seeds = {
      packet(" xmp:Rating='4' xmp:Label=\"Red\"",
             "<dc:subject><rdf:Bag><rdf:li>A&amp;B</rdf:li><rdf:li><![CDATA[x]]></rdf:li></rdf:Bag></dc:subject>"
             "<lr:hierarchicalSubject><rdf:Seq><rdf:li>a|b</rdf:li></rdf:Seq></lr:hierarchicalSubject>"
             "<!-- note --><xmp:Rating>&#51;</xmp:Rating><xmp:Label/>"),
      "<!DOCTYPE x><?xml version='1.0'?><a b='c'/>&#x41;",
  };
  // Mostly characters with a meaning in markup, plus the two bytes of one UTF-8 letter. They are
  // drawn singly, so half a letter turns up and the tokenizer also meets text that is not valid
  // UTF-8.
  const std::string alphabet = "<>/='\"!?-[]&#;: \n\tabxmpRL0123456789\xC3\xA1";
  std::mt19937 rng(20261218);
  int failures = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int mutations = 1 + static_cast<int>(rng() % 8);
    for (int m = 0; m < mutations; ++m) {
      // An earlier erase or cut may have removed everything, and a remainder by a size of zero is
      // undefined.
      if (text.empty()) text = "<";
      const std::size_t at = rng() % text.size();
      switch (rng() % 5) {
        case 0:
          text.erase(at, 1 + rng() % 8);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 3:
          text.resize(at);
          break;  // a truncated packet
        default:
          // Copies up to 15 bytes from elsewhere in the text. substr makes a separate string
          // first, so inserting into the same text is well defined.
          text.insert(at, text.substr(rng() % text.size(), rng() % 16));
          break;
      }
    }
    auto nodes = tokenize_xmp(text);
    auto record = read_xmp_record(text);
    // Only the tokenizer can make a record fail. Ratings or labels that make no sense are left out
    // of the record, so both calls must agree on success and, below, on the reason.
    ASSERT_EQ(nodes.has_value(), record.has_value()) << text;
    if (!nodes) {
      ++failures;
      ASSERT_EQ(nodes.error().kind(), CoreError::Kind::InvalidArgument);
      ASSERT_TRUE(tokenizer_reasons().contains(nodes.error().text())) << nodes.error().text();
      ASSERT_EQ(record.error().text(), nodes.error().text());
      continue;
    }
    check_nodes(text, *nodes);
    (void)collect_sidecar_tags(*record);
    (void)decode_xml_entities(text);
  }
  // Both outcomes are exercised.
  EXPECT_GT(failures, 100);
  // With 4000 rounds the two bounds demand more than 100 failures and more than 100 successes.
  // Otherwise the mutations would be too mild or too harsh to test one of the branches.
  EXPECT_LT(failures, 3900);
}

TEST(XmpReaderFuzz, RandomBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 64, '\0');
    // About a quarter of the bytes are markup characters and the others may be any byte, zero
    // included. The remainder of 10 matches the length of the character set and has to change
    // along with it.
    for (char& c : text) c = static_cast<char>(rng() % 4 == 0 ? "<>/='\"!?&;"[rng() % 10] : rng() % 256);
    auto nodes = tokenize_xmp(text);
    if (nodes) {
      check_nodes(text, *nodes);
    } else {
      ASSERT_TRUE(tokenizer_reasons().contains(nodes.error().text())) << nodes.error().text();
    }
    (void)read_xmp_record(text);
    (void)parse_xmp_rating(text);
    (void)label_from_xmp(text);
    (void)find_xmp_packet(text);
    const std::string decoded = decode_xml_entities(text);
    // Decoding can only shorten: "&lt;" turns 4 bytes into 1, "&#x1F600;" turns 9 into 4, and
    // anything unknown keeps its length.
    ASSERT_LE(decoded.size(), text.size());
  }
}
