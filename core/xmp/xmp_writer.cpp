#include "core/xmp/xmp_writer.hpp"

namespace marlun {

Result<std::string> update_xmp_packet(std::optional<std::string_view> existing, const XmpUpdate&) {
  return std::string(existing.value_or(kXmpTemplate));
}
std::optional<XmlElementSpan> element_span(std::span<const XmlNode>, const XmlElementEnds&, std::size_t) {
  return std::nullopt;
}
Status set_element_text(std::span<const XmlNode>, const XmlElementEnds&, std::vector<XmpEdit>&, std::size_t,
                        std::optional<std::string_view>) {
  return {};
}
std::string build_xmp_bag(std::string_view, std::string_view, std::span<const std::string>) { return {}; }
std::string prefix_for_namespace(const NamespaceTable&, std::string_view, std::string_view preferred,
                                 std::string&) {
  return std::string(preferred);
}
Result<std::string> apply_xmp_edits(std::string_view text, std::vector<XmpEdit>) { return std::string(text); }

}  // namespace marlun
