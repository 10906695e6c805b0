/*
 * Rewrites the rating, label and tags of an XMP packet by collecting byte-range edits and applying
 * them in one go. update_xmp_packet drives it: the text is tokenized, outline_packet notes the
 * nodes of interest and pairs start tags with end tags, and the edits are then gathered from those
 * notes. Edit offsets always refer to the unchanged input text, so edits may be collected in any
 * order but must not overlap; apply_xmp_edits checks this at the end. Additions for values the
 * packet lacks are gathered separately and placed on the first rdf:Description.
 */
#include "core/xmp/xmp_writer.hpp"

#include <algorithm>
#include <utility>

#include "core/editing/tags.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

CoreError xmp_error(std::string_view reason) { return CoreError::invalid_argument("xmp: " + std::string(reason)); }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class Known { Other, Description, Rating, Label, Subject, HierarchicalSubject };

// Compares the resolved namespace, not the prefix, so a packet that binds an unusual prefix to the
// XMP namespace is still recognised. Names that end as Other are left alone.
Known classify(const ResolvedXmlName& n) {
  if (n.namespace_name == kRdfNamespace && n.local_name == "Description") return Known::Description;
  if (n.namespace_name == kXmpNamespace) {
    if (n.local_name == "Rating") return Known::Rating;
    if (n.local_name == "Label") return Known::Label;
  }
  if (n.namespace_name == kDcNamespace && n.local_name == "subject") return Known::Subject;
  if (n.namespace_name == kLightroomNamespace && n.local_name == "hierarchicalSubject")
    return Known::HierarchicalSubject;
  return Known::Other;
}

// The value goes in unescaped, so it must hold nothing that needs escaping; the callers here pass
// a digit or a fixed label name. The 3 extra bytes are the equals sign and two quotes.
std::string quoted_attribute(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() + value.size() + 3);
  out.append(name).append("=\"").append(value).append("\"");
  return out;
}

// A bag item drops carriage returns too: a reader would turn one into a line
// feed, and the tag would come back changed.
constexpr XmlEscapeRules kBagItem{.kept_controls = "\t\n"};

// The text after the last "|", or the whole value.
std::string_view last_segment(std::string_view value) {
  const std::size_t bar = value.rfind('|');
  return bar == std::string_view::npos ? value : value.substr(bar + 1);
}

// The elements of one packet that the writer edits, from the first pass.
struct PacketOutline {
  XmlElementEnds ends;
  NamespaceTable table;     // after the whole packet
  NamespaceTable snapshot;  // at the first rdf:Description, its own declarations included
  // Node indices in document order; the front one is the first in the packet.
  std::vector<std::size_t> descriptions, ratings, labels, subjects, hierarchical;
  // Rating and label attributes of every rdf:Description: node index, attribute index, which.
  struct Attribute {
    std::size_t node, attribute;
    Known known;
  };
  std::vector<Attribute> description_attributes;
};

// Keeps a stack of open elements and pairs an end tag with the innermost one. An element that is
// never closed gets no entry in ends, which element_span and set_element_text later detect by the
// failed lookup.
PacketOutline outline_packet(const std::vector<XmlNode>& nodes) {
  PacketOutline o;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const XmlNode& node = nodes[i];
    if (node.kind == XmlNode::Kind::EndTag) {
      if (!open.empty()) {
        o.ends.emplace(open.back(), i);
        open.pop_back();
      }
      continue;
    }
    if (node.kind != XmlNode::Kind::Element) continue;
    // Must come before any name of this element is resolved, since an element may use a prefix
    // that it declares itself.
    add_namespace_declarations(o.table, node.attributes);
    switch (classify(resolve_xml_name(o.table, node.name))) {
      case Known::Description:
        // Only the first rdf:Description receives new attributes and children, so the prefixes
        // known at that point decide how their names are written.
        if (o.descriptions.empty()) o.snapshot = o.table;
        o.descriptions.push_back(i);
        // Resolved with the declarations met so far, as the reader does: a prefix rebound
        // further on must not hide an attribute that the reader sees.
        for (std::size_t a = 0; a < node.attributes.size(); ++a) {
          const Known known = classify(resolve_xml_name(o.table, node.attributes[a].name));
          if (known == Known::Rating || known == Known::Label) o.description_attributes.push_back({i, a, known});
        }
        break;
      case Known::Rating:
        o.ratings.push_back(i);
        break;
      case Known::Label:
        o.labels.push_back(i);
        break;
      case Known::Subject:
        o.subjects.push_back(i);
        break;
      case Known::HierarchicalSubject:
        o.hierarchical.push_back(i);
        break;
      case Known::Other:
        break;
    }
    // A self-closing element has no end tag; pushing it would pair the next end tag with the wrong
    // element.
    if (!node.self_closing) open.push_back(i);
  }
  return o;
}

// The trimmed, non-empty texts inside an element that has an end tag, entity-decoded.
std::vector<std::string> element_values(std::span<const XmlNode> nodes, std::size_t first, std::size_t last) {
  std::vector<std::string> values;
  // Walks texts at any depth, so the rdf:li items inside an rdf:Bag are found without looking at
  // the bag itself.
  for (std::size_t k = first; k < last; ++k) {
    if (nodes[k].kind != XmlNode::Kind::Text) continue;
    std::string value(trim_unicode_white_space(decode_xml_entities(nodes[k].text)));
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace

std::optional<XmlElementSpan> element_span(std::span<const XmlNode> nodes, const XmlElementEnds& ends,
                                           std::size_t index) {
  if (index >= nodes.size() || nodes[index].kind != XmlNode::Kind::Element) return std::nullopt;
  const XmlNode& node = nodes[index];
  if (node.self_closing) return XmlElementSpan{node.start, node.end, true};
  auto it = ends.find(index);
  if (it == ends.end()) return std::nullopt;
  return XmlElementSpan{node.start, nodes[it->second].end, false};
}

Status set_element_text(std::span<const XmlNode> nodes, const XmlElementEnds& ends, std::vector<XmpEdit>& edits,
                        std::size_t index, std::optional<std::string_view> text) {
  // Removing an element that was never closed is quietly skipped, while setting its text below is
  // an error.
  if (!text) {
    if (auto span = element_span(nodes, ends, index)) edits.push_back({span->start, span->end, {}});
    return {};
  }
  if (index >= nodes.size() || nodes[index].kind != XmlNode::Kind::Element) return fail(xmp_error("unbalanced tags"));
  const XmlNode& node = nodes[index];
  if (node.self_closing) {
    std::string element;
    element.append("<").append(node.name).append(">").append(*text).append("</").append(node.name).append(">");
    edits.push_back({node.start, node.end, std::move(element)});
    return {};
  }
  auto it = ends.find(index);
  if (it == ends.end()) return fail(xmp_error("unbalanced tags"));
  // Replaces what lies between the tags, child elements included, and keeps the start tag as it
  // is. For "<xmp:Rating>3</xmp:Rating>" at offset 0 the range is 12 to 13. The text is not
  // escaped here.
  edits.push_back({node.end, nodes[it->second].start, std::string(*text)});
  return {};
}

// Only the items are escaped; the element name and prefix go in as given. The first line has no
// indent, because the bag either takes the place of an old element or follows an indent that the
// caller adds.
std::string build_xmp_bag(std::string_view element_name, std::string_view rdf_prefix,
                          std::span<const std::string> items) {
  std::string out;
  out.append("<").append(element_name).append(">");
  out.append("\n    <").append(rdf_prefix).append(":Bag>");
  for (const std::string& item : items) {
    out.append("\n     <").append(rdf_prefix).append(":li>");
    out.append(xml_escape(item, kBagItem));
    out.append("</").append(rdf_prefix).append(":li>");
  }
  out.append("\n    </").append(rdf_prefix).append(":Bag>");
  out.append("\n   </").append(element_name).append(">");
  return out;
}

std::string prefix_for_namespace(const NamespaceTable& snapshot, std::string_view namespace_name,
                                 std::string_view preferred, std::string& new_attributes) {
  // The leading space and the trailing equals sign and quote make the search exact: looking for
  // "xmp" finds neither "xmp2" nor a longer prefix that ends in "xmp".
  const auto declaration_of = [](std::string_view prefix) { return " xmlns:" + std::string(prefix) + "=\""; };
  const auto declared_here = [&](std::string_view prefix) {
    return new_attributes.find(declaration_of(prefix) + std::string(namespace_name) + "\"") != std::string::npos;
  };
  // The preferred prefix wins if it already means this namespace, either in the packet or through
  // a declaration added earlier in the same edit. Next comes another bound prefix, and only then a
  // new declaration. The empty prefix is passed over because a default namespace does not apply to
  // attributes.
  if (auto it = snapshot.find(preferred); it != snapshot.end() && it->second == namespace_name)
    return std::string(preferred);
  if (declared_here(preferred)) return std::string(preferred);
  std::vector<std::string> bound;
  // A prefix holding ":" cannot be used: names split at their first colon.
  for (const auto& [prefix, name] : snapshot)
    if (!prefix.empty() && prefix.find(':') == std::string::npos && name == namespace_name) bound.push_back(prefix);
  // Sorting fixes which of several bound prefixes is chosen, whatever order the table lists them
  // in.
  sort_xmp_prefixes(bound);
  if (!bound.empty()) return std::move(bound.front());
  // A prefix bound to another namespace is not declared again: a second declaration on one
  // element is not XML, and a later one would change what the rest of the packet means.
  std::string prefix(preferred);
  for (int n = 2; snapshot.contains(prefix) || new_attributes.find(declaration_of(prefix)) != std::string::npos; ++n) {
    prefix = std::string(preferred) + std::to_string(n);
    // If "xmp" is bound elsewhere, the rating declares "xmp2". The label, asking next, must find
    // that declaration here, or it would go on to "xmp3" for the same namespace.
    if (declared_here(prefix)) return prefix;
  }
  new_attributes += declaration_of(prefix) + std::string(namespace_name) + "\"";
  return prefix;
}

Result<std::string> apply_xmp_edits(std::string_view text, std::vector<XmpEdit> edits) {
  // The overlap check below compares only neighbours, so it depends on this order.
  sort_xmp_spans(edits);
  std::size_t size = text.size();
  for (std::size_t k = 0; k < edits.size(); ++k) {
    if (edits[k].end < edits[k].start || edits[k].end > text.size()) return fail(xmp_error("overlapping edits"));
    // Touching ranges are fine: one edit may end at 10 and the next start at 10. That lets an
    // insertion sit directly behind a replaced attribute.
    if (k > 0 && edits[k].start < edits[k - 1].end) return fail(xmp_error("overlapping edits"));
    // Subtracting before adding cannot wrap below zero, since the ranges checked so far are
    // disjoint and lie inside the text.
    size = size - (edits[k].end - edits[k].start) + edits[k].replacement.size();
  }
  // Without overlaps, building the result front to back equals applying the edits from the last.
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (const XmpEdit& e : edits) {
    out.append(text.substr(at, e.start - at));
    out.append(e.replacement);
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

Result<std::string> update_xmp_packet(std::optional<std::string_view> existing, const XmpUpdate& update) {
  const std::string_view text = existing ? *existing : kXmpTemplate;
  const std::vector<XmlNode> nodes = TRY(tokenize_xmp(text));
  const PacketOutline o = outline_packet(nodes);
  if (o.descriptions.empty()) return fail(xmp_error("no rdf:Description to edit"));

  const std::string rating_text = std::to_string(std::clamp<std::int64_t>(update.rating, 0, 5));
  // Stays none for a missing label and for a code without an XMP name; existing labels are then
  // removed.
  const std::optional<std::string_view> label_name = update.label ? label_to_xmp(*update.label) : std::nullopt;
  const std::vector<std::string> tags = normalize_tag_names(update.tags);

  const std::size_t target_index = o.descriptions.front();
  const XmlNode& target = nodes[target_index];
  // New rdf:Bag and rdf:li tags use the packet's own prefix: a target named "r:Description" gives
  // "r".
  std::string_view rdf_prefix = "rdf";
  if (const std::size_t colon = target.name.find(':'); colon != std::string_view::npos)
    rdf_prefix = target.name.substr(0, colon);

  std::vector<XmpEdit> edits;
  bool rating_present = false;
  bool label_present = false;

  // Changes the rating and label on every rdf:Description, not just the first, so that no older
  // value remains in another one.
  for (const auto& [d, a, known] : o.description_attributes) {
    const XmlAttribute& attr = nodes[d].attributes[a];
    if (known == Known::Rating) {
      rating_present = true;
      edits.push_back({attr.start, attr.end, quoted_attribute(attr.name, rating_text)});
    } else {
      label_present = true;
      if (label_name) {
        edits.push_back({attr.start, attr.end, quoted_attribute(attr.name, *label_name)});
      } else {
        // Takes the white space in front of the attribute along, so no gap stays behind. White
        // space after it is left, which keeps the removal of two neighbouring attributes from
        // overlapping.
        std::size_t from = attr.start;
        while (from > 0 && is_xml_space(text[from - 1])) --from;
        edits.push_back({from, attr.end, {}});
      }
    }
  }
  for (std::size_t r : o.ratings) {
    rating_present = true;
    TRY_VOID(set_element_text(nodes, o.ends, edits, r, rating_text));
  }
  for (std::size_t l : o.labels) {
    label_present = true;
    TRY_VOID(set_element_text(nodes, o.ends, edits, l, label_name));
  }

  std::string new_attributes;
  std::string new_children;
  // Added only when neither an attribute nor an element held a rating. prefix_for_namespace may
  // append an xmlns declaration to new_attributes first, and the attribute then follows it.
  if (!rating_present) {
    const std::string prefix = prefix_for_namespace(o.snapshot, kXmpNamespace, "xmp", new_attributes);
    new_attributes += " " + quoted_attribute(prefix + ":Rating", rating_text);
  }
  if (label_name && !label_present) {
    const std::string prefix = prefix_for_namespace(o.snapshot, kXmpNamespace, "xmp", new_attributes);
    new_attributes += " " + quoted_attribute(prefix + ":Label", *label_name);
  }

  // The first dc:subject is rebuilt in place under its own name and later ones are removed, which
  // leaves one list. Without tags the first goes as well.
  for (std::size_t k = 0; k < o.subjects.size(); ++k) {
    const std::size_t index = o.subjects[k];
    auto span = element_span(nodes, o.ends, index);
    if (!span) continue;
    if (k == 0 && !tags.empty())
      edits.push_back({span->start, span->end, build_xmp_bag(nodes[index].name, rdf_prefix, tags)});
    else
      edits.push_back({span->start, span->end, {}});
  }
  if (o.subjects.empty() && !tags.empty()) {
    const std::string prefix = prefix_for_namespace(o.snapshot, kDcNamespace, "dc", new_attributes);
    new_children += "\n   " + build_xmp_bag(prefix + ":subject", rdf_prefix, tags);
  }

  // Hierarchical subjects are updated only where the packet already has them; none is created.
  for (std::size_t k = 0; k < o.hierarchical.size(); ++k) {
    const std::size_t index = o.hierarchical[k];
    auto span = element_span(nodes, o.ends, index);
    if (!span) continue;
    if (k > 0) {
      edits.push_back({span->start, span->end, {}});
      continue;
    }
    // Only the first element's paths are kept, for the tags that are still set.
    std::vector<std::string> existing_values;
    // A self-closing element has no entry in ends, and at() would throw. For the others, the span
    // found above proves that the entry exists.
    if (!span->self_closing) existing_values = element_values(nodes, index + 1, o.ends.at(index));
    std::vector<std::string> paths;
    paths.reserve(tags.size());
    // The paths follow the order of the tags. With "Places|Rome" in the packet and the tags Rome
    // and Oslo, the result is "Places|Rome" and plain "Oslo"; a path whose last segment matches no
    // tag is dropped.
    for (const std::string& tag : tags) {
      const std::string key = tag_lookup_key(tag);
      auto match = std::find_if(existing_values.begin(), existing_values.end(),
                                [&](const std::string& v) { return tag_lookup_key(last_segment(v)) == key; });
      paths.push_back(match != existing_values.end() ? *match : tag);
    }
    if (paths.empty())
      edits.push_back({span->start, span->end, {}});
    else
      edits.push_back({span->start, span->end, build_xmp_bag(nodes[index].name, rdf_prefix, paths)});
  }

  // The closing "/>" has to be replaced, because children need a real end tag. With attributes
  // alone the element stays self-closing; with children it ends in ">", the children and a new end
  // tag.
  if (target.self_closing) {
    std::string tail = new_attributes;
    if (new_children.empty()) {
      tail += "/>";
    } else {
      tail.append(">").append(new_children).append("\n  </").append(target.name).append(">");
    }
    edits.push_back({target.attribute_end, target.end, std::move(tail)});
  } else {
    // An empty range is a pure insertion, here directly behind the last attribute.
    if (!new_attributes.empty()) edits.push_back({target.attribute_end, target.attribute_end, new_attributes});
    if (!new_children.empty()) {
      auto end_tag = o.ends.find(target_index);
      if (end_tag == o.ends.end()) return fail(xmp_error("unbalanced tags"));
      // Steps back over the white space before the end tag, so the end tag keeps its own line and
      // indent. In the template this lands right after the start tag's ">", and the new child
      // brings its own line break. The loop stops at target.end so that it cannot enter the start
      // tag.
      std::size_t at = nodes[end_tag->second].start;
      while (at > target.end && is_xml_space(text[at - 1])) --at;
      edits.push_back({at, at, std::move(new_children)});
    }
  }
  return apply_xmp_edits(text, std::move(edits));
}

}  // namespace marlun
