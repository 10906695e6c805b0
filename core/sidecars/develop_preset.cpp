/*
 * Builds a develop preset as XML text, finds the group name a folder's presets use, and saves text
 * under a name not yet taken. The writer filters the entries first, through is_xml_local_name for
 * keys and MarkupCheck for values that start with "<", because both are pasted into the document
 * unescaped. Plain values become attributes of one rdf:Description and markup values its child
 * elements. Saving is independent of the writer: it cleans the name, creates the file exclusively
 * and removes it again if writing fails.
 */
#include "core/sidecars/develop_preset.hpp"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/sidecars/develop_reader.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

// Bounds the work in a huge folder: entries of any type count, not just presets.
constexpr std::size_t kGroupScanEntries = 2000;
constexpr int kMaxNumberedNames = 9999;

// The code point at `i` (advanced past it), or -1 for an ill-formed sequence.
std::int32_t next_code_point(std::string_view s, std::size_t& i) {
  // ICU gets at most 4 bytes, the longest UTF-8 sequence, so the length fits its 32-bit index
  // however long the text is. `i` must be below the size; it moves on by at least one byte even
  // for an ill-formed sequence, so loops over it end.
  std::int32_t j = 0;
  const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
  UChar32 c = 0;
  U8_NEXT(s.data() + i, j, rest, c);
  i += static_cast<std::size_t>(j);
  return c;
}

// The characters XML 1.0 allows in a document. Most control characters and the -1 of an ill-formed
// sequence fail here.
bool is_xml_char(std::int32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// XML's name start characters without ":", which is_xml_local_name must refuse; MarkupCheck splits
// off the prefix itself.
bool is_name_start(std::int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(std::int32_t c) {
  return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character or entity reference as XML accepts it: the text between "&" and ";".
bool is_valid_reference(std::string_view name) {
  // These five entities need no declaration. Any other would need a document type, which tag()
  // refuses.
  if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") return true;
  if (!name.starts_with('#') || name.size() < 2) return false;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    base = 16;
  }
  // Eight digits keep the sum far inside 64 bits: the largest, "#xFFFFFFFF", is 4294967295. "#x41"
  // becomes 4 * 16 + 1 = 65.
  if (digits.empty() || digits.size() > 8) return false;
  std::int64_t v = 0;
  for (char ch : digits) {
    int d = -1;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    if (d < 0) return false;
    v = v * base + d;
  }
  // The upper bound is tested before narrowing to 32 bits, where a large value could turn into
  // another number.
  return v <= 0x10FFFF && is_xml_char(static_cast<std::int32_t>(v));
}

// Checks the references of a text stretch (content or attribute value).
bool references_valid(std::string_view text) {
  // A bare "&" fails: "a & b" has no ";" at all, and "a & b;" yields the unknown name " b".
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos || !is_valid_reference(text.substr(amp + 1, semi - amp - 1))) return false;
  }
  return true;
}

// Prefixes the preset document itself binds.
bool is_document_prefix(std::string_view p) { return p == "x" || p == "rdf" || p == "crs" || p == "xml"; }

// Checks a fragment in one pass, with i_ as the cursor and open_ as the stack of elements still to
// be closed. run() handles text and hands each "<" to tag(), which leaves the cursor behind what
// it accepted. The names are views into the text, which must outlive the object, and an object is
// good for one run because the cursor is not reset.
class MarkupCheck {
 public:
  explicit MarkupCheck(std::string_view s) : s_(s) {}

  bool run() {
    // The whole text is decoded first, so the byte-wise searches below work on valid UTF-8, where
    // "<" or "&" cannot be part of a longer character.
    for (std::size_t i = 0; i < s_.size();)
      if (!is_xml_char(next_code_point(s_, i))) return false;
    while (i_ < s_.size()) {
      if (s_[i_] == '<') {
        if (!tag()) return false;
        continue;
      }
      const std::size_t lt = std::min(s_.find('<', i_), s_.size());
      const std::string_view text = s_.substr(i_, lt - i_);
      // XML does not allow "]]>" in plain text, even outside a CDATA section.
      if (text.find("]]>") != std::string_view::npos || !references_valid(text)) return false;
      i_ = lt;
    }
    // "<a><b></b>" leaves "a" on the stack and fails; an empty text passes.
    return open_.empty();
  }

 private:
  // Prefixes are kept with the element that declares them, so they go out of scope when its
  // closing tag pops it.
  struct Open {
    std::string_view name;
    std::vector<std::string_view> declared;
  };

  // Looks for the prefix among those of the document, then the element's own, then those of the
  // elements around it. A name without a colon needs no binding.
  bool bound(std::string_view qname, const std::vector<std::string_view>& own) const {
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view prefix = qname.substr(0, colon);
    if (is_document_prefix(prefix) || std::ranges::find(own, prefix) != own.end()) return true;
    return std::ranges::any_of(
        open_, [&](const Open& o) { return std::ranges::find(o.declared, prefix) != o.declared.end(); });
  }

  // At most one colon passes: in "a:b:c" the second part still holds one, and in ":a" the prefix
  // is empty.
  static bool qname_ok(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return is_xml_local_name(name);
    return is_xml_local_name(name.substr(0, colon)) && is_xml_local_name(name.substr(colon + 1));
  }

  // Stops at a delimiter without judging the name. The result may be empty, which qname_ok rejects
  // for elements and attributes.
  std::string_view read_name() {
    const std::size_t start = i_;
    while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '>' && s_[i_] != '/' && s_[i_] != '=') ++i_;
    return s_.substr(start, i_ - start);
  }

  bool skip_space() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    return i_ > start;
  }

  // Expects the cursor on "<" and consumes one comment, closing tag or opening tag. After false
  // the cursor may stand anywhere, so run() must stop.
  bool tag() {
    const std::string_view rest = s_.substr(i_);
    if (rest.starts_with("<!--")) {
      // The search starts behind the opening dashes, so "<!-->" does not count as a finished
      // comment.
      const std::size_t end = s_.find("-->", i_ + 4);
      if (end == std::string_view::npos || s_.substr(i_ + 4, end - i_ - 4).find("--") != std::string_view::npos)
        return false;
      i_ = end + 3;
      return true;
    }
    // The fragment lands inside an element, where a document type or XML declaration cannot stand.
    // CDATA sections and processing instructions are refused along with them.
    if (rest.size() < 2 || rest[1] == '!' || rest[1] == '?') return false;
    if (rest[1] == '/') {
      i_ += 2;
      const std::string_view name = read_name();
      skip_space();
      // Only the innermost open element may be closed, so "<a><b></a>" fails here.
      if (i_ >= s_.size() || s_[i_] != '>' || open_.empty() || open_.back().name != name) return false;
      ++i_;
      open_.pop_back();
      return true;
    }
    ++i_;
    Open element{read_name(), {}};
    if (!qname_ok(element.name)) return false;
    std::vector<std::string_view> attributes;
    while (true) {
      const bool spaced = skip_space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '>' || s_.substr(i_).starts_with("/>")) break;
      // XML wants white space before each attribute, so a="1"b="2" is refused.
      if (!spaced) return false;
      const std::string_view attr = read_name();
      if (!qname_ok(attr) || std::ranges::find(attributes, attr) != attributes.end()) return false;
      attributes.push_back(attr);
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '=') return false;
      ++i_;
      skip_space();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return false;
      const char quote = s_[i_++];
      // XML has no escape for the quote inside a value, so the next one of the same kind ends it;
      // the other kind may appear in between.
      const std::size_t close = s_.find(quote, i_);
      if (close == std::string_view::npos) return false;
      const std::string_view value = s_.substr(i_, close - i_);
      i_ = close + 1;
      if (value.find('<') != std::string_view::npos || !references_valid(value)) return false;
      if (attr.starts_with("xmlns:")) {
        const std::string_view prefix = attr.substr(6);
        // The prefixes "xml" and "xmlns" are reserved, and an empty value would undeclare a
        // prefix, which XML 1.0 namespaces do not allow.
        if (prefix == "xml" || prefix == "xmlns" || value.empty()) return false;
        element.declared.push_back(prefix);
      } else if (attr == "xmlns" || attr.starts_with("xmlns")) {
        // Plain "xmlns" may set a default namespace, but a name such as "xmlnsfoo" is refused. The
        // loop below can therefore skip whatever starts with "xmlns" as a declaration.
        if (attr != "xmlns") return false;
      }
    }
    // Prefixes are looked up after the last attribute, because a declaration may follow its use,
    // as in <p:a p:b="1" xmlns:p="u"/>.
    for (std::string_view attr : attributes)
      if (!attr.starts_with("xmlns") && !bound(attr, element.declared)) return false;
    if (!bound(element.name, element.declared)) return false;
    if (s_[i_] == '>') {
      ++i_;
      open_.push_back(std::move(element));
    } else {
      // A self-closing element has no content, so it is not pushed and its prefixes end with it.
      i_ += 2;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Open> open_;
};

bool is_true_text(std::string_view v) {
  // Setting bit 0x20 lowers an ASCII letter: "T" is 0x54 and becomes 0x74, "t". "TRUE" and "True"
  // both match.
  return v.size() == 4 && (v[0] | 0x20) == 't' && (v[1] | 0x20) == 'r' && (v[2] | 0x20) == 'u' && (v[3] | 0x20) == 'e';
}

// Inserts both arguments as they are, so the caller must have escaped the value.
void append_alternative(std::string& out, std::string_view name, std::string_view value) {
  out += fmt::format(
      "   <crs:{0}>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">{1}</rdf:li>\n    </rdf:Alt>\n   </crs:{0}>\n",
      name, value);
}

// Replaces what no file name may hold with "_".
std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Works on bytes, and those of multi-byte characters are 0x80 or higher, so they stay whole.
  // "a/b:c.xmp" becomes "a_b_c.xmp", which cannot name a file in another folder.
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    const bool bad = b < 0x20 || ch == '"' || ch == '*' || ch == '/' || ch == ':' || ch == '<' || ch == '>' ||
                     ch == '?' || ch == '\\' || ch == '|';
    out += bad ? '_' : ch;
  }
  return out;
}

ssize_t system_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

// Writes everything or gives the failure.
Status write_all(int fd, std::string_view content, PresetWriteFn write) {
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take part of the data: after 4 of 10 bytes the next call gets the remaining 6. A
    // replacement function must set errno when it returns a negative number.
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    // Without this a writer that keeps returning 0 would loop forever.
    if (n == 0) return fail(CoreError::io(IoError::other("failed to write whole buffer")));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

bool is_xml_local_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const std::int32_t c = next_code_point(name, i);
    // The first character has the stricter rule, so "a1" passes and "1a" does not.
    if (c < 0 || !(first ? is_name_start(c) : is_name_char(c))) return false;
    first = false;
  }
  return true;
}

bool is_balanced_markup(std::string_view text) { return MarkupCheck(text).run(); }

Result<std::string> write_develop_preset_xmp(const DevelopSettings& settings, std::string_view preset_name,
                                             const DevelopPresetOptions& opts) {
  if (settings.source != DevelopSource::Lightroom)
    return fail(CoreError::invalid_argument(
        fmt::format("settings are not {}; no cross-format export", develop_source_name(DevelopSource::Lightroom))));
  // Keys go into the document as names and list values as markup: anything that would
  // break the document stays out.
  std::vector<DevelopEntry> entries;
  for (const DevelopEntry& e : select_develop_entries(settings, opts)) {
    if (!is_xml_local_name(e.first)) continue;
    // A leading "<" marks a value as markup here and in the two output loops below. The three
    // tests must agree, or a value would be pasted unescaped without having been checked.
    if (e.second.starts_with('<') && !is_balanced_markup(e.second)) continue;
    entries.push_back(e);
  }

  const char* color = "True";
  const char* mono = "True";
  // Works on the filtered entries, so a key left out of the document has no say in the flags
  // below.
  const bool grayscale = std::ranges::any_of(
      entries, [](const DevelopEntry& e) { return e.first == "ConvertToGrayscale" && is_true_text(e.second); });
  const auto any_in = [&](DevelopSection s) {
    return std::ranges::any_of(entries, [&](const DevelopEntry& e) { return classify_camera_raw_key(e.first) == s; });
  };
  // Grayscale wins over colour keys: with both present, colour support is "False" and monochrome
  // stays "True". With only white balance or colour keys it is the other way round, and with
  // neither both stay "True".
  if (grayscale) {
    color = "False";
  } else if (any_in(DevelopSection::whiteBalance) || any_in(DevelopSection::color)) {
    mono = "False";
  }

  std::string out;
  out.reserve(2048 + settings.settings.size() * 48);
  out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000\">\n";
  out += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  out += "  <rdf:Description rdf:about=\"\"\n";
  out += "   xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n";
  out += "   crs:PresetType=\"Normal\"\n";
  out += "   crs:Cluster=\"\"\n";
  out += fmt::format("   crs:UUID=\"{}\"\n", new_preset_uuid(preset_name));
  out += "   crs:SupportsAmount2=\"True\"\n";
  out += "   crs:SupportsAmount=\"False\"\n";
  out += fmt::format("   crs:SupportsColor=\"{}\"\n", color);
  out += fmt::format("   crs:SupportsMonochrome=\"{}\"\n", mono);
  out += "   crs:SupportsHighDynamicRange=\"True\"\n";
  out += "   crs:SupportsNormalDynamicRange=\"True\"\n";
  out += "   crs:SupportsSceneReferred=\"True\"\n";
  out += "   crs:SupportsOutputReferred=\"True\"\n";
  out += "   crs:HasSettings=\"True\"";
  // Attributes must come before the ">" that ends the start tag, so the entries are walked twice:
  // plain values here, markup values as child elements further down. Each attribute brings its own
  // leading line break, which is why the line above ends without one.
  for (const auto& [key, value] : entries)
    if (!value.starts_with('<')) out += fmt::format("\n   crs:{}=\"{}\"", key, xml_escape(value));
  out += ">\n";
  append_alternative(out, "Name", xml_escape(preset_name));
  append_alternative(out, "ShortName", "");
  append_alternative(out, "SortName", "");
  append_alternative(out, "Group", xml_escape(opts.group));
  append_alternative(out, "Description", "");
  for (const auto& [key, value] : entries)
    if (value.starts_with('<')) out += fmt::format("   <crs:{0}>\n    {1}\n   </crs:{0}>\n", key, value);
  out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  return out;
}

std::string choose_preset_group(const fs::path& folder) {
  // The enclosing ">" and closing tag make the needle match a whole list item, so "My Marlun
  // Quarn" does not count.
  const std::string needle = ">" + xml_escape(kSharedPresetGroup) + "</rdf:li>";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or unreadable gives the default group, not an error.
  if (ec) return std::string(kPresetGroup);
  std::size_t seen = 0;
  for (; it != fs::directory_iterator() && seen < kGroupScanEntries; it.increment(ec), ++seen) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name == "..") continue;
    const std::size_t dot = name.rfind('.');
    // Wants a three-byte extension and a name before it: in "a.xmp" that is 5 - 1 - 1 = 3, while
    // ".xmp" alone is passed over.
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) continue;
    std::string ext = name.substr(dot + 1);
    for (char& ch : ext)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ext != "xmp") continue;
    auto bytes = read_file_capped(it->path());
    // A preset that cannot be read or is too large is skipped, so one bad file does not end the
    // search.
    if (!bytes) continue;
    const std::string text = utf8_lossy(*bytes);
    const std::size_t open = text.find("<crs:Group>");
    if (open == std::string::npos) continue;
    const std::size_t close = text.find("</crs:Group>", open);
    if (close == std::string::npos) continue;
    // Searches just the first group element, so a preset that merely has this text as its name
    // does not match.
    if (std::string_view(text).substr(open, close - open).find(needle) != std::string_view::npos)
      return std::string(kSharedPresetGroup);
  }
  return std::string(kPresetGroup);
}

Result<fs::path> save_develop_preset_file(const fs::path& folder, std::string_view file_name, std::string_view content,
                                          PresetWriteFn write) {
  if (!write) write = &system_write;
  const std::string sanitized = sanitize_file_name(file_name);
  // Until nothing changes, so that a name of only dots and spaces ends up empty.
  std::string_view cleaned = sanitized;
  // Trimming one kind can expose the other: ".. a." loses its dots and becomes " a", and the next
  // pass gives "a". Starting `before` one above the size makes the first pass run.
  for (std::size_t before = cleaned.size() + 1; cleaned.size() != before;) {
    before = cleaned.size();
    cleaned = trim_unicode_white_space(cleaned);
    while (cleaned.starts_with('.')) cleaned.remove_prefix(1);
    while (cleaned.ends_with('.')) cleaned.remove_suffix(1);
  }
  // Checked before the folder is created, so a refused name leaves nothing on disk.
  if (cleaned.empty()) return fail(CoreError::invalid_argument("empty file name"));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));
  // Leading and trailing dots are gone by now, so neither the stem nor the text after a dot is
  // empty. "a.b.xmp" splits into "a.b" and ".xmp", and its second copy is "a.b (2).xmp".
  const std::size_t dot = cleaned.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? cleaned : cleaned.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : cleaned.substr(dot);

  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const std::string candidate = n == 1 ? std::string(cleaned) : fmt::format("{} ({}){}", stem, n, ext);
    const fs::path path = folder / candidate;
    // O_EXCL makes the test for a free name and the creation one step, so a file that another
    // process creates meanwhile is not overwritten.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
      // Only a taken name leads to the next number; any other failure, such as missing permission,
      // ends the attempt at once.
      if (errno == EEXIST) continue;
      return fail(CoreError::io_last());
    }
    Status written = write_all(fd.get(), content, write);
    // Some file systems report a failed write only on close, so its result counts too. It is
    // skipped after a failed write, which keeps the first error.
    if (written) written = fd.close();
    if (!written) {
      // The name was free a moment ago and is ours: a half-written preset is worse than none.
      ::unlink(path.c_str());
      return fail(std::move(written.error()));
    }
    return path;
  }
  return fail(CoreError::invalid_argument("too many files with the same name"));
}

}  // namespace marlun
