/*
 * Decodes the library registry from JSON text or an already parsed value. Two constant tables pair
 * each JSON key with a member and, for this data, the reader to use; the registry table names the
 * entry reader for its list, which in turn runs the entry table. The current path and the path of
 * each entry go through the same string check.
 */
#include "core/records/registry.hpp"

namespace marlun::records {

using json::Missing;

json::Decoded<std::filesystem::path> read_path_string(const json::Value& v, const json::Source& src) {
  // A number, say, fails here and is reported as not being a path string.
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "path string", src));
  // A NUL would cut the path where the file is opened.
  auto text = json::read_path(v, src);
  // Passing the error on unchanged keeps what read_path recorded about the failure.
  if (!text) return std::unexpected(std::move(text.error()));
  return std::filesystem::path(std::move(*text));
}

namespace {

using E = Registry::Entry;
constexpr json::Record<E, 2> kEntry{"struct Entry",
                                    {{
                                        json::field<&E::name, json::read_string>("name"),
                                        json::field<&E::path, read_path_string>("path"),
                                    }}};

constexpr json::Record<Registry, 2> kRegistry{
    "struct Registry",
    {{
        json::field<&Registry::current, json::read_optional<read_path_string>>("current", Missing::Absent),
        json::field<&Registry::libraries, json::read_list<deserialize_registry_entry>>("libraries"),
    }}};

}  // namespace

json::Decoded<Registry::Entry> deserialize_registry_entry(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kEntry);
}

json::Decoded<Registry> deserialize_registry(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kRegistry);
}

json::Decoded<Registry> registry_from_json_text(std::string_view text) {
  return json::decode_document<Registry>(text, deserialize_registry);
}

}  // namespace marlun::records
