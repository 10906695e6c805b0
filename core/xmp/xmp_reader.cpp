/*
 * Turns the text of an XMP sidecar into a rating, a label and keyword lists, and finds where an
 * XMP packet lies in a larger run of bytes. read_sidecar_text delivers size-limited UTF-8,
 * tokenize_xmp cuts such text into a flat list of nodes, and read_xmp_record walks that list with
 * a stack of open elements and a table of namespace prefixes. The label stays as written until
 * label_from_xmp maps it to a colour code, and collect_sidecar_tags merges the two keyword lists
 * into tag names. The packet search works on marker bytes alone and parses no XML: look is fed
 * successive windows and keeps its findings between calls, then result picks the range.
 */
#include "core/xmp/xmp_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/base/fd.hpp"
#include "core/editing/tags.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "core/xmp/iim.hpp"

namespace marlun {

namespace {

CoreError xmp_error(std::string_view reason) { return CoreError::invalid_argument("xmp: " + std::string(reason)); }

// The four white-space characters of XML markup; values are trimmed by the wider Unicode set in
// trimmed instead.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns s.size() when nothing but space is left, so callers must test the index before they read
// s[i].
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_xml_space(s[i])) ++i;
  return i;
}

// The start tag at pos ("<" not followed by "!", "?" or "/"); pos moves past its ">".
Result<XmlNode> read_start_tag(std::string_view s, std::size_t& pos) {
  XmlNode node;
  node.kind = XmlNode::Kind::Element;
  node.start = pos;
  std::size_t i = pos + 1;
  const std::size_t name_begin = i;
  while (i < s.size() && !is_xml_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  // A '<' followed by space, '>' or the end of the text stops here, so a bare "a < b" fails the
  // whole text rather than passing as characters.
  if (i == name_begin) return fail(xmp_error("empty tag name"));
  node.name = s.substr(name_begin, i - name_begin);
  // Ends just after the tag name, or after the closing quote of the last attribute once there is
  // one, so it leaves out trailing space, '/' and '>'. In `<a b="1" >` it is first 2 and then 8,
  // while end is 10.
  node.attribute_end = i;
  for (;;) {
    i = skip_space(s, i);
    if (i >= s.size()) return fail(xmp_error("unterminated tag"));
    if (s[i] == '/') {
      // A '/' between attributes counts only as part of "/>"; inside a quoted value it is never
      // seen here, because the value is skipped as a whole.
      if (i + 1 < s.size() && s[i + 1] == '>') {
        node.self_closing = true;
        node.end = i + 2;
        break;
      }
      return fail(xmp_error("stray '/' in tag"));
    }
    if (s[i] == '>') {
      node.end = i + 1;
      break;
    }
    XmlAttribute attr;
    attr.start = i;
    while (i < s.size() && !is_xml_space(s[i]) && s[i] != '/' && s[i] != '=' && s[i] != '>') ++i;
    attr.name = s.substr(attr.start, i - attr.start);
    i = skip_space(s, i);
    // Space may surround the '=', but a name without a value, as in `<a b>`, is refused.
    if (attr.name.empty() || i >= s.size() || s[i] != '=') return fail(xmp_error("bad attribute"));
    i = skip_space(s, i + 1);
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return fail(xmp_error("attribute value is not quoted"));
    const char quote = s[i];
    // Only the quote that opened the value closes it, so '>', '/' and the other kind of quote may
    // stand inside.
    const std::size_t close = s.find(quote, i + 1);
    if (close == std::string_view::npos) return fail(xmp_error("unterminated attribute value"));
    // Kept as written, references included; whoever uses the value calls decode_xml_entities on
    // it.
    attr.value = s.substr(i + 1, close - i - 1);
    attr.end = close + 1;
    i = attr.end;
    node.attribute_end = attr.end;
    node.attributes.push_back(attr);
  }
  pos = node.end;
  return node;
}

// An empty string is not a number: this turns away "&#x;" and "&#;" as well as a rating that is a
// lone sign.
bool all_digits(std::string_view s, bool hex) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}

// The replacement of the reference name between "&" and ";", or nothing to keep it literally.
// The name has at most nine bytes, so the numbers cannot overflow.
bool append_reference(std::string& out, std::string_view name) {
  // The comparison is case-sensitive, so "&LT;" stays as it is. Each line appends first and then
  // yields true through the comma operator.
  if (name == "lt") return out += '<', true;
  if (name == "gt") return out += '>', true;
  if (name == "amp") return out += '&', true;
  if (name == "quot") return out += '"', true;
  if (name == "apos") return out += '\'', true;
  if (name.size() < 2 || name[0] != '#') return false;
  std::uint32_t cp = 0;
  if (name[1] == 'x' || name[1] == 'X') {
    const std::string_view digits = name.substr(2);
    // Checked before the conversion because from_chars stops at the first foreign character and
    // would read "1z" as 1. With nine bytes at most, the largest inputs are seven hex digits
    // (0xFFFFFFF) and eight decimal ones (99999999), which both fit in 32 bits.
    if (!all_digits(digits, true)) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), cp, 16);
  } else {
    const std::string_view digits = name.substr(1);
    if (!all_digits(digits, false)) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), cp, 10);
  }
  // Surrogates and numbers beyond Unicode have no UTF-8 form, so such a reference is left in the
  // text literally.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  utf8::append(out, static_cast<UChar32>(cp));
  return true;
}

// Consulted by resolve_xml_name only when the text has not declared the prefix, so a declaration
// wins even over a familiar prefix. An unknown prefix gives an empty name.
std::string_view builtin_namespace(std::string_view prefix) {
  if (prefix == "dc") return kDcNamespace;
  if (prefix == "lr") return kLightroomNamespace;
  if (prefix == "xmp" || prefix == "xap") return kXmpNamespace;
  if (prefix == "rdf") return kRdfNamespace;
  return {};
}

// The names the reader looks for, resolved once per element.
enum class Known { Other, Description, Li, Rating, Label, Subject, HierarchicalSubject };

// Matches on the namespace and not on the prefix, so a file may bind its own prefix to a known
// namespace. Local names are case-sensitive: "rating" in the XMP namespace is Other.
Known classify(const ResolvedXmlName& n) {
  if (n.namespace_name == kRdfNamespace) {
    if (n.local_name == "Description") return Known::Description;
    if (n.local_name == "li") return Known::Li;
  } else if (n.namespace_name == kXmpNamespace) {
    if (n.local_name == "Rating") return Known::Rating;
    if (n.local_name == "Label") return Known::Label;
  } else if (n.namespace_name == kDcNamespace) {
    if (n.local_name == "subject") return Known::Subject;
  } else if (n.namespace_name == kLightroomNamespace) {
    if (n.local_name == "hierarchicalSubject") return Known::HierarchicalSubject;
  }
  return Known::Other;
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode_white_space(s)); }

// Optional sign, digits with an optional fraction (".5" and "5." too), optional exponent.
// negative_exponent tells an underflow (0) from an overflow (no value).
bool is_decimal_number(std::string_view s, bool& negative_exponent) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // The count spans both sides of the point, so "5." and ".5" pass while "." and "+" do not.
  if (digits == 0) return false;
  negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An 'e' must be followed by digits: "1e-3" passes, "1e" and "1e-" do not.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

// A single pass that stops at the first malformed piece and then returns no nodes at all.
// Comments, processing instructions and declarations leave no node; white space between tags does,
// and read_xmp_record drops it.
Result<std::vector<XmlNode>> tokenize_xmp(std::string_view s) {
  std::vector<XmlNode> nodes;
  std::size_t pos = 0;
  const auto rest_starts = [&](std::string_view marker) { return s.substr(pos).starts_with(marker); };
  while (pos < s.size()) {
    if (s[pos] != '<') {
      std::size_t next = s.find('<', pos);
      if (next == std::string_view::npos) next = s.size();
      XmlNode text;
      text.start = pos;
      text.end = next;
      text.text = s.substr(pos, next - pos);
      nodes.push_back(std::move(text));
      pos = next;
      continue;
    }
    if (rest_starts("<!--")) {
      const std::size_t close = s.find("-->", pos);
      if (close == std::string_view::npos) return fail(xmp_error("unterminated comment"));
      pos = close + 3;
    } else if (rest_starts("<![CDATA[")) {
      // Nine is the length of "<![CDATA[". The node's start and end enclose the body alone,
      // without the markers.
      const std::size_t body = pos + 9;
      const std::size_t close = s.find("]]>", body);
      if (close == std::string_view::npos) return fail(xmp_error("unterminated CDATA"));
      XmlNode text;
      text.start = body;
      text.end = close;
      text.text = s.substr(body, close - body);
      // Tells the reader not to decode references: "&amp;" in CDATA stays five characters.
      text.raw = true;
      nodes.push_back(std::move(text));
      pos = close + 3;
    } else if (rest_starts("<?")) {
      const std::size_t close = s.find("?>", pos);
      if (close == std::string_view::npos) return fail(xmp_error("unterminated processing instruction"));
      pos = close + 2;
    } else if (rest_starts("<!")) {
      // Has to come after the comment and CDATA branches, which begin with "<!" too and may hold a
      // '>' in their body.
      const std::size_t close = s.find('>', pos);
      if (close == std::string_view::npos) return fail(xmp_error("unterminated declaration"));
      pos = close + 1;
    } else if (rest_starts("</")) {
      const std::size_t close = s.find('>', pos);
      if (close == std::string_view::npos) return fail(xmp_error("unterminated end tag"));
      // The tag's name is not kept; read_xmp_record lets an end tag close whichever element is
      // innermost.
      XmlNode end_tag;
      end_tag.kind = XmlNode::Kind::EndTag;
      end_tag.start = pos;
      end_tag.end = close + 1;
      nodes.push_back(std::move(end_tag));
      pos = close + 1;
    } else {
      // read_start_tag moves pos past the tag itself, which is why this branch does not set it.
      nodes.push_back(TRY(read_start_tag(s, pos)));
    }
  }
  return nodes;
}

// Decodes once, from left to right, and never looks again at what it produced: "&amp;lt;" becomes
// "&lt;" and not "<".
std::string decode_xml_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());  // a reference is never shorter than what replaces it
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // The ';' is sought no further than ten bytes after the '&', which leaves at most nine for the
    // name. That is enough for "#x10FFFF", and it keeps text with many stray ampersands from being
    // searched to its end for each one.
    const std::size_t semi = text.substr(0, std::min(text.size(), amp + 11)).find(';', amp + 1);
    if (semi != std::string_view::npos && append_reference(out, text.substr(amp + 1, semi - amp - 1))) {
      i = semi + 1;
    } else {
      // Not a reference: the '&' is kept and the scan goes on right behind it, so "&foo;" comes
      // out unchanged.
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

// The default namespace is stored under the empty prefix, which is the key resolve_xml_name uses
// for a name without a colon. A later declaration of a prefix replaces the earlier one.
void add_namespace_declarations(NamespaceTable& table, std::span<const XmlAttribute> attributes) {
  for (const XmlAttribute& attr : attributes) {
    if (attr.name == "xmlns")
      table.insert_or_assign(std::string(), decode_xml_entities(attr.value));
    else if (attr.name.starts_with("xmlns:"))
      table.insert_or_assign(std::string(attr.name.substr(6)), decode_xml_entities(attr.value));
  }
}

// Splits at the first colon: "xmp:Rating" gives the prefix "xmp" and the local name "Rating".
// Without a colon the prefix is empty and the whole name is local.
ResolvedXmlName resolve_xml_name(const NamespaceTable& table, std::string_view qualified_name) {
  std::string_view prefix;
  std::string_view local = qualified_name;
  if (const std::size_t colon = qualified_name.find(':'); colon != std::string_view::npos) {
    prefix = qualified_name.substr(0, colon);
    local = qualified_name.substr(colon + 1);
  }
  if (auto it = table.find(prefix); it != table.end()) return {it->second, local};
  return {builtin_namespace(prefix), local};
}

// A field left empty means the text did not state that value, which differs from stating an empty
// one: an empty dc:subject gives a list with no entries, a missing one gives no list. When a
// rating or label occurs twice, the later one wins.
Result<XmpRecord> read_xmp_record(std::string_view text) {
  const std::vector<XmlNode> nodes = TRY(tokenize_xmp(text));
  NamespaceTable table;
  XmpRecord record;
  std::vector<Known> stack;
  // How many dc:subject and lr:hierarchicalSubject elements are open, for rdf:li.
  std::size_t open_subjects = 0;
  std::size_t open_hierarchical = 0;

  for (const XmlNode& node : nodes) {
    switch (node.kind) {
      case XmlNode::Kind::Element: {
        // Comes before the name is resolved, since an element may use a prefix that it declares
        // itself.
        add_namespace_declarations(table, node.attributes);
        const Known known = classify(resolve_xml_name(table, node.name));
        // Properties may be written as attributes of rdf:Description; attributes of the same name
        // on other elements are ignored.
        if (known == Known::Description) {
          for (const XmlAttribute& attr : node.attributes) {
            const Known attr_known = classify(resolve_xml_name(table, attr.name));
            if (attr_known == Known::Rating) {
              // A rating that cannot be read leaves an earlier one in place instead of clearing
              // it.
              if (auto rating = parse_xmp_rating(decode_xml_entities(attr.value))) record.rating = rating;
            } else if (attr_known == Known::Label) {
              record.label = trimmed(decode_xml_entities(attr.value));
            }
          }
        } else if (known == Known::Subject) {
          // An existing list is not emptied, so a second dc:subject element adds to the first
          // one's keywords.
          if (!record.subjects) record.subjects.emplace();
        } else if (known == Known::HierarchicalSubject) {
          if (!record.hierarchical_subjects) record.hierarchical_subjects.emplace();
        } else if (known == Known::Label && node.self_closing) {
          // No text node can follow for this element, so the empty label is recorded at once.
          record.label.emplace();
        }
        // A self-closing element gets no EndTag node; if it were pushed, each later end tag would
        // pop the wrong entry.
        if (!node.self_closing) {
          stack.push_back(known);
          // Counted because rdf:li usually sits in a container such as rdf:Bag, which is Other:
          // the top of the stack alone cannot tell which list a keyword belongs to.
          if (known == Known::Subject) ++open_subjects;
          if (known == Known::HierarchicalSubject) ++open_hierarchical;
        }
        break;
      }
      case XmlNode::Kind::EndTag:
        // A surplus end tag is ignored. The counters go down only for entries that raised them
        // when pushed, so they cannot fall below zero.
        if (!stack.empty()) {
          if (stack.back() == Known::Subject) --open_subjects;
          if (stack.back() == Known::HierarchicalSubject) --open_hierarchical;
          stack.pop_back();
        }
        break;
      case XmlNode::Kind::Text: {
        if (stack.empty()) break;
        std::string value = node.raw ? trimmed(node.text) : trimmed(decode_xml_entities(node.text));
        // Drops the indentation between tags, which would otherwise count as a value.
        if (value.empty()) break;
        // Text counts only for the innermost open element; text in an unknown element nested in a
        // label is skipped.
        switch (stack.back()) {
          case Known::Rating:
            if (auto rating = parse_xmp_rating(value)) record.rating = rating;
            break;
          case Known::Label:
            record.label = std::move(value);
            break;
          case Known::Li:
            // Both lists are present once their element was met, so emplace never runs here.
            if (open_subjects > 0)
              record.subjects->push_back(std::move(value));
            else if (open_hierarchical > 0)
              record.hierarchical_subjects->push_back(std::move(value));
            break;
          default:
            break;
        }
        break;
      }
    }
  }
  return record;
}

// Whole numbers are read exactly, anything else through a double and then rounded: "4.5" gives 5,
// "-2.5" gives -3. The result is not limited to a star range; callers get whatever integer the
// text states.
std::optional<std::int64_t> parse_xmp_rating(std::string_view text) {
  const std::string_view s = trim_unicode_white_space(text);
  if (s.empty()) return std::nullopt;

  std::string_view digits = s;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') digits = s.substr(1);
  if (all_digits(digits, false)) {
    // from_chars takes "-" but not "+"; overflow falls through to the decimal reading.
    std::int64_t value = 0;
    const std::string_view signed_digits = negative ? s : digits;
    auto [ptr, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
    if (ec == std::errc() && ptr == signed_digits.data() + signed_digits.size()) return value;
  }

  bool negative_exponent = false;
  // from_chars would also accept "inf" and "nan", so the form is checked first.
  if (!is_decimal_number(s, negative_exponent)) return std::nullopt;
  const std::string_view unsigned_text = s[0] == '+' ? s.substr(1) : s;
  double value = 0;
  auto [ptr, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // An underflow is a value near zero; an overflow is no finite value.
    if (!negative_exponent) return std::nullopt;
    // from_chars leaves value untouched when out of range, so zero is set here: "1e-400" gives 0,
    // while "1e400" gave no value above.
    value = 0;
  } else if (ec != std::errc() || ptr != unsigned_text.data() + unsigned_text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  const double rounded = std::round(value);  // half away from zero
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Converting a double outside the integer's range is undefined, so the ends are handled first.
  // 2^63 is exact as a double whereas the largest int64 is not, hence >=. "99999999999999999999"
  // overflows the integer reading, arrives here as 1e20 and gives the maximum.
  if (rounded >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Folds thirteen colour names into eight codes, ignoring case and surrounding space: " Turquoise "
// gives "aqua". An empty or custom label gives nothing. The returned view points to static text
// and outlives the argument.
std::optional<std::string_view> label_from_xmp(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNames = {{
      {"red", "red"},
      {"orange", "orange"},
      {"yellow", "yellow"},
      {"green", "green"},
      {"aqua", "aqua"},
      {"cyan", "aqua"},
      {"teal", "aqua"},
      {"turquoise", "aqua"},
      {"blue", "blue"},
      {"purple", "purple"},
      {"violet", "purple"},
      {"pink", "pink"},
      {"magenta", "pink"},
  }};
  const std::string lower = lowercase_text(trim_unicode_white_space(text));
  for (const auto& [name, code] : kNames)
    if (name == lower) return code;
  return std::nullopt;
}

// Takes the exact code, with no trimming or case folding. Each name it returns is read back by
// label_from_xmp as the same code, so a new colour belongs in both tables; synonyms are not
// restored, and a label read as "Cyan" is written as "Aqua".
std::optional<std::string_view> label_to_xmp(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCodes = {{
      {"red", "Red"},
      {"orange", "Orange"},
      {"yellow", "Yellow"},
      {"green", "Green"},
      {"aqua", "Aqua"},
      {"blue", "Blue"},
      {"purple", "Purple"},
      {"pink", "Pink"},
  }};
  for (const auto& [known, name] : kCodes)
    if (known == code) return name;
  return std::nullopt;
}

Result<std::string> read_sidecar_text(const std::filesystem::path& path) {
  // Non-blocking, so that a pipe named like a sidecar cannot hold the reader at open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(CoreError::io_last());
  struct stat st {};
  // Asks the open descriptor and not the path, so the checks hold for the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_last());
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io(IoError::other("not a regular file")));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSidecarBytes) return fail(xmp_error("sidecar too big"));

  // Read up to one byte past the limit, so a file that grew since fstat is still refused.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  // An unchanged file of n bytes takes no regrowth: its n bytes leave the spare byte free, and the
  // next read returns 0 for the end.
  std::size_t got = 0;
  for (;;) {
    // A full buffer means the file has grown since fstat. It must be enlarged before reading on,
    // because a read of zero bytes would look like the end of the file. Growth stops at one byte
    // past the limit, and filling that is refused.
    if (got == bytes.size()) {
      if (bytes.size() > kMaxSidecarBytes) return fail(xmp_error("sidecar too big"));
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxSidecarBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Node positions from tokenize_xmp therefore count from behind the byte order mark, though the
  // size limit included it.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (utf8_error_offset(bytes)) return fail(CoreError::invalid_argument("xmp: not UTF-8"));
  return bytes;
}

namespace {

// The start markers lack their '>' because attributes may follow the name; the end markers are
// complete, since their length gives the end of the packet.
constexpr std::string_view kPrefixedStart = "<x:xmpmeta";
constexpr std::string_view kPlainStart = "<xmpmeta";
constexpr std::string_view kPrefixedEnd = "</x:xmpmeta>";
constexpr std::string_view kPlainEnd = "</xmpmeta>";
// The longest marker has 12 bytes, so 11 more after its first must be in view before a place can
// be judged. A longer marker would need a larger kLookahead.
static_assert(kPrefixedEnd.size() == XmpPacketSearch::kLookahead + 1);

// The first i in [from, to) where a marker may begin: '<' and then 'x' or
// '/'; `to` when there is none. bytes[to] must be readable. Blocks without
// one are passed in a loop the compiler turns into vector compares.
std::size_t next_marker_place(const char* bytes, std::size_t from, std::size_t to) {
  constexpr std::size_t kBlock = 64;
  std::size_t i = from;
  for (; i + kBlock <= to; i += kBlock) {
    // The hits of a block are gathered without leaving early, which keeps the loop free of
    // branches; the byte loop below then finds the exact place.
    unsigned char any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
      // Looks one byte ahead, at most to bytes[to], which is why that byte must be readable.
      const char next = bytes[i + k + 1];
      any |= static_cast<unsigned char>((bytes[i + k] == '<') & ((next == 'x') | (next == '/')));
    }
    if (any != 0) break;
  }
  for (; i < to; ++i)
    if (bytes[i] == '<' && (bytes[i + 1] == 'x' || bytes[i + 1] == '/')) return i;
  return to;
}

// Places are visited in rising order, so the first one stored is the earliest.
void keep_first(std::optional<std::size_t>& slot, std::size_t at) {
  if (!slot) slot = at;
}

}  // namespace

// Takes the window that begins at offset `at` of the whole and returns how many of its last bytes
// the caller must show again at the start of the next one. With 100 bytes at 0 and more to come,
// places 0 to 88 are judged and 11 is returned, so the next window begins at 89. A window of 11
// bytes or fewer is handed back whole unless it is the last.
std::size_t XmpPacketSearch::look(std::string_view bytes, std::size_t at, bool last) {
  const std::size_t end = at + bytes.size();
  // A marker is at least two bytes long: the last place can begin none.
  std::size_t until = last ? end : (bytes.size() > kLookahead ? end - kLookahead : at);
  // Never moves backwards, so a place judged in an earlier window is not judged again when windows
  // overlap.
  until = std::max(until, next_);
  // Stops one short of the window's end because next_marker_place reads the byte after each place.
  // The empty window is singled out, as end - 1 would wrap around at offset 0.
  const std::size_t scan_to = std::min(until, end == at ? at : end - 1);
  for (std::size_t q = std::max(next_, at); q < scan_to;) {
    q = at + next_marker_place(bytes.data(), q - at, scan_to - at);
    if (q >= scan_to) break;
    const std::string_view rest = bytes.substr(q - at);
    if (rest.starts_with(kPrefixedStart)) {
      keep_first(prefixed_start_, q);
    } else if (rest.starts_with(kPlainStart)) {
      keep_first(plain_start_, q);
    } else if (rest.starts_with(kPrefixedEnd)) {
      // An end counts only for a start already seen, so a stray end tag ahead of the packet is
      // ignored. Both kinds of start keep their own ends, because a prefixed start may still turn
      // up and win over a plain one.
      if (prefixed_start_) keep_first(prefixed_end_of_prefixed_, q);
      if (plain_start_) keep_first(prefixed_end_of_plain_, q);
    } else if (rest.starts_with(kPlainEnd)) {
      if (prefixed_start_) keep_first(plain_end_of_prefixed_, q);
      if (plain_start_) keep_first(plain_end_of_plain_, q);
    }
    ++q;
  }
  next_ = until;
  // The clamp keeps the answer between zero and the window's size.
  return end - std::min(std::max(next_, at), end);
}

std::optional<XmpPacketRange> XmpPacketSearch::result() const {
  // The prefixed start wins wherever it lies; the end is searched from the start on.
  const bool prefixed = prefixed_start_.has_value();
  const std::optional<std::size_t> start = prefixed ? prefixed_start_ : plain_start_;
  if (!start) return std::nullopt;
  const auto& prefixed_end = prefixed ? prefixed_end_of_prefixed_ : prefixed_end_of_plain_;
  const auto& plain_end = prefixed ? plain_end_of_prefixed_ : plain_end_of_plain_;
  // A prefixed end is preferred even when a plain one lies earlier. The range ends behind the
  // marker: a start at 100 and "</x:xmpmeta>" at 500 give 100 and 512.
  if (prefixed_end) return XmpPacketRange{*start, *prefixed_end + kPrefixedEnd.size()};
  if (plain_end) return XmpPacketRange{*start, *plain_end + kPlainEnd.size()};
  return std::nullopt;
}

// The whole input is one final window, so nothing needs to be shown again and the count from look
// is dropped.
std::optional<XmpPacketRange> find_xmp_packet(std::string_view bytes) {
  XmpPacketSearch search;
  (void)search.look(bytes, 0, true);
  return search.result();
}

// No value means the record does not speak of keywords at all; an empty list means it states that
// there are none. Callers must keep the two apart, or a sidecar without keyword fields would read
// as one that clears them.
std::optional<std::vector<std::string>> collect_sidecar_tags(const XmpRecord& record) {
  if (!record.subjects && !record.hierarchical_subjects) return std::nullopt;
  std::vector<std::string> names;
  if (record.subjects) names = *record.subjects;
  if (record.hierarchical_subjects) {
    for (const std::string& path : *record.hierarchical_subjects) {
      // Only the last level of a hierarchy becomes a tag: "Places|Italy|Rome" gives "Rome", and a
      // path without a bar is taken whole.
      const std::size_t bar = path.rfind('|');
      names.push_back(bar == std::string::npos ? path : path.substr(bar + 1));
    }
  }
  // The bounds of the keywords read from IIM: one crafted sidecar must not
  // give an item thousands of tags, nor tags of megabytes.
  for (std::string& name : names) {
    // decode_at moves cut forward by one character at a time, so the name is cut between
    // characters and never inside a multi-byte one.
    std::size_t cut = 0;
    for (std::size_t chars = 0; cut < name.size() && chars < kMaxKeywordChars; ++chars)
      (void)utf8::decode_at(name, cut);
    name.resize(cut);
  }
  std::vector<std::string> out = normalize_tag_names(names);
  // Applied after normalize_tag_names, so the limit counts the names that are actually returned.
  if (out.size() > kMaxFileKeywords) out.resize(kMaxFileKeywords);
  return out;
}

}  // namespace marlun
