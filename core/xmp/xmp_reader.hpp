#pragma once
// The XMP packet reader: a lenient tokenizer of its own (shared with the packet writer),
// entity decoding, one flat namespace table per packet, the rating and colour-label
// readers, the sidecar file reader and the search for a packet embedded in a file.
// Every function is pure and keeps no state, so the parallel sidecar readers share them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"

namespace marlun {

inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kLightroomNamespace = "http://ns.adobe.com/lightroom/1.0/";
inline constexpr std::string_view kXmpMetaNamespace = "adobe:ns:meta/";

// Offsets are byte offsets into the packet; names and values are views into it, never copies.
struct XmlAttribute {
  std::string_view name;   // as written
  std::string_view value;  // between the quotes, not entity-decoded
  std::size_t start = 0;   // first byte of the name
  std::size_t end = 0;     // just past the closing quote
};

struct XmlNode {
  enum class Kind { Element, EndTag, Text };
  Kind kind = Kind::Text;
  // Element (a start tag or a self-closing tag).
  std::vector<XmlAttribute> attributes;
  std::string_view name;  // as written, prefix included
  bool self_closing = false;
  std::size_t attribute_end = 0;  // past the last attribute's quote, or past the name
  // Element: "<" to just past ">". EndTag: "</" to just past ">". Text: the slice.
  std::size_t start = 0;
  std::size_t end = 0;
  // Text: the slice of the packet; raw for CDATA content, which is never entity-decoded.
  std::string_view text;
  bool raw = false;
};

// Prefix -> namespace name; the empty prefix is the default namespace. One table for the
// whole packet: declarations never go out of scope, a later one replaces an earlier one.
struct NamespaceKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NamespaceTable = std::unordered_map<std::string, std::string, NamespaceKeyHash, std::equal_to<>>;

struct ResolvedXmlName {
  std::string_view namespace_name;  // empty for an undeclared, unknown prefix
  std::string_view local_name;
};

// Each field tells absent from present; consumers rely on it.
struct XmpRecord {
  std::optional<std::int64_t> rating;  // not clamped
  std::optional<std::string> label;    // trimmed; present even when empty
  std::optional<std::vector<std::string>> subjects;
  std::optional<std::vector<std::string>> hierarchical_subjects;  // kept whole, "|" included

  bool operator==(const XmpRecord&) const = default;
};

// Byte range [start, end) of a packet inside a file's bytes.
struct XmpPacketRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const XmpPacketRange&) const = default;
};

// Errors are InvalidArgument "xmp: <reason>"; the nodes view into text.
Result<std::vector<XmlNode>> tokenize_xmp(std::string_view text);

std::string decode_xml_entities(std::string_view text);

void add_namespace_declarations(NamespaceTable& table, std::span<const XmlAttribute> attributes);

// The views point into the table (or static text) and the name: valid while both are unchanged.
ResolvedXmlName resolve_xml_name(const NamespaceTable& table, std::string_view qualified_name);

// Only the tokenizer's errors.
Result<XmpRecord> read_xmp_record(std::string_view text);

std::optional<std::int64_t> parse_xmp_rating(std::string_view text);

// XMP label text -> library colour-label code (synonyms included), and code -> XMP name.
std::optional<std::string_view> label_from_xmp(std::string_view text);
std::optional<std::string_view> label_to_xmp(std::string_view code);

inline constexpr std::uint64_t kMaxSidecarBytes = 16 * 1024 * 1024;

// The file's text without a UTF-8 byte-order mark. Io errors, "xmp: sidecar too big"
// (checked before reading) and "xmp: not UTF-8".
Result<std::string> read_sidecar_text(const std::filesystem::path& path);

std::optional<XmpPacketRange> find_xmp_packet(std::string_view bytes);

// find_xmp_packet over bytes that come a few at a time, for a reader that
// never holds a file's whole window: the range it would find in all of them.
class XmpPacketSearch {
 public:
  // A place is looked at once this many bytes after it are in (the longest
  // marker less one).
  static constexpr std::size_t kLookahead = 11;

  // `bytes` begins at offset `at` of the whole and goes on from where the
  // last call's bytes ended, with the bytes it left at their front. Looks at
  // every place not looked at before that has kLookahead bytes after it
  // (every place, when `last`); returns how many bytes at the end it left
  // for the next call.
  std::size_t look(std::string_view bytes, std::size_t at, bool last);
  // The range, once the last bytes were looked at.
  std::optional<XmpPacketRange> result() const;

 private:
  std::size_t next_ = 0;  // the first place not looked at
  // The first start of each kind, and the first end of each kind after it.
  std::optional<std::size_t> prefixed_start_, plain_start_;
  std::optional<std::size_t> prefixed_end_of_prefixed_, plain_end_of_prefixed_;
  std::optional<std::size_t> prefixed_end_of_plain_, plain_end_of_plain_;
};

// Tag names of a record: subjects, then the leaves of the hierarchical subjects, normalised;
// at most kMaxFileKeywords names of at most kMaxKeywordChars characters each.
// Absent when the record has neither list.
std::optional<std::vector<std::string>> collect_sidecar_tags(const XmpRecord& record);

}  // namespace marlun
