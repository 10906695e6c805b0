#pragma once
// The XMP packet writer: edits an existing packet (or a fixed template) in place so that it
// carries a rating, a colour label and the tags. Every byte outside the edited ranges stays
// as it was, and writing the same update to its own output changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/text/list_order.hpp"
#include "core/xmp/xmp_reader.hpp"

namespace marlun {

struct XmpUpdate {
  std::vector<std::string> tags;     // in the library's order
  std::int64_t rating = 0;           // written clamped to 0..5
  std::optional<std::string> label;  // library colour-label code; anything else writes no label
};

// The packet of a new sidecar, before the update's values are added.
inline constexpr std::string_view kXmpTemplate =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Marlun\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\">\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n";

// Element node index -> index of the EndTag that closes it.
using XmlElementEnds = std::unordered_map<std::size_t, std::size_t>;

struct XmlElementSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool self_closing = false;

  bool operator==(const XmlElementSpan&) const = default;
};

// Without an existing text the template is edited. Errors: the tokenizer's, "xmp: no
// rdf:Description to edit", "xmp: unbalanced tags", "xmp: overlapping edits".
Result<std::string> update_xmp_packet(std::optional<std::string_view> existing, const XmpUpdate& update);

// The element's bytes, tags included; none for an element never closed or another node.
std::optional<XmlElementSpan> element_span(std::span<const XmlNode> nodes, const XmlElementEnds& ends,
                                           std::size_t index);

// With a text: the element's content becomes the text (a self-closing element gets an end
// tag); "xmp: unbalanced tags" for an element never closed. Without: the element is removed.
Status set_element_text(std::span<const XmlNode> nodes, const XmlElementEnds& ends, std::vector<XmpEdit>& edits,
                        std::size_t index, std::optional<std::string_view> text);

// "<N>" + an rdf:Bag of the escaped items + "</N>", indented for a child of rdf:Description.
std::string build_xmp_bag(std::string_view element_name, std::string_view rdf_prefix,
                          std::span<const std::string> items);

// The prefix to write names of the namespace with; appends a declaration to new_attributes
// when the namespace has no prefix yet (at most once per edit).
std::string prefix_for_namespace(const NamespaceTable& snapshot, std::string_view namespace_name,
                                 std::string_view preferred, std::string& new_attributes);

// Applies the edits to a copy of text; "xmp: overlapping edits" when two ranges overlap.
Result<std::string> apply_xmp_edits(std::string_view text, std::vector<XmpEdit> edits);

}  // namespace marlun
