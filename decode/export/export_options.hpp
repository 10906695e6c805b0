#pragma once
// The export settings as the export steps read them. The record itself and
// its JSON form live with the command records; here are the one reading rule
// of the option enumerations and the size target every step agrees on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/records/export_options.hpp"

namespace marlun::decode {

using records::ExportFormat;
using records::ExportRename;
using records::Size;
// SizeMode is named with its namespace: decode/io/export_options.hpp has the
// resize step's own, of four modes.

// A tag string, or an object whose single key is the tag and whose value is
// null; the index of the tag in `tags`. Tags compare case-sensitively.
json::Decoded<std::size_t> read_enum_from_json(const json::Value& v, const json::Source& src,
                                               std::span<const std::string_view> tags);

template <class E>
json::Decoded<E> read_enum_from_json(const json::Value& v, const json::Source& src) {
  auto i = read_enum_from_json(v, src, json_enum_names(static_cast<const E*>(nullptr)));
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

json::Decoded<records::SizeMode> deserialize_size_mode_arg(const json::Value& v, const json::Source& src);

// The resize target of an export: `size` when present, else `maxEdge` as the
// long edge; a px of 0 is no target (mode none).
struct SizeTarget {
  std::uint32_t px = 0;
  std::optional<records::SizeMode> mode;
  friend bool operator==(const SizeTarget&, const SizeTarget&) = default;
};
SizeTarget export_size_target(const records::ExportOptions& options);

// The tag of a value, as the JSON form writes it.
std::string_view export_format_tag(ExportFormat format);
std::string_view size_mode_tag(records::SizeMode mode);

}  // namespace marlun::decode
