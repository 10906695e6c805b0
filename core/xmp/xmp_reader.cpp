#include "core/xmp/xmp_reader.hpp"

namespace marlun {

Result<std::vector<XmlNode>> tokenize_xmp(std::string_view) { return std::vector<XmlNode>{}; }
std::string decode_xml_entities(std::string_view text) { return std::string(text); }
void add_namespace_declarations(NamespaceTable&, std::span<const XmlAttribute>) {}
ResolvedXmlName resolve_xml_name(const NamespaceTable&, std::string_view name) { return {{}, name}; }
Result<XmpRecord> read_xmp_record(std::string_view) { return XmpRecord{}; }
std::optional<std::int64_t> parse_xmp_rating(std::string_view) { return std::nullopt; }
std::optional<std::string_view> label_from_xmp(std::string_view) { return std::nullopt; }
std::optional<std::string_view> label_to_xmp(std::string_view) { return std::nullopt; }
Result<std::string> read_sidecar_text(const std::filesystem::path&) { return std::string(); }
std::optional<XmpPacketRange> find_xmp_packet(std::string_view) { return std::nullopt; }
std::optional<std::vector<std::string>> collect_sidecar_tags(const XmpRecord&) { return std::nullopt; }

}  // namespace marlun
