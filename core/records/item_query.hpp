/*
 * Links each scope alternative to its JSON name by position and, where it carries data, to a
 * member table. The Codec specialisation for Scope sends reading and writing to deserialize_scope
 * and write_scope, since a tagged variant does not fit the plain record tables. ItemQuery then
 * uses an ordinary table whose scope field relies on that specialisation, which is why the
 * specialisation stands before the table. The sort and facet enums follow the name-array pattern.
 */
#pragma once
// An item query as commands receive it: where the items come from (the
// scope), which of them qualify (the filter), the sort key and the direction.
// Also the facet names of filter_counts.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/records/item_filter.hpp"

namespace marlun::records {

// Values and kSortFieldNames are matched by position: size is value 4 and element 4. A new key has
// to go to the same place in both.
enum class SortField : std::uint8_t {
  name,
  dateAdded,
  dateModified,
  dateCreated,
  size,
  rating,
  extension,
  dimensions,
  title,
  duration,
  random,
};
inline constexpr std::array<std::string_view, 11> kSortFieldNames{"name",  "dateAdded", "dateModified", "dateCreated",
                                                                  "size",  "rating",    "extension",    "dimensions",
                                                                  "title", "duration",  "random"};
constexpr std::span<const std::string_view> json_enum_names(const SortField*) { return kSortFieldNames; }

// Here too the order must equal that of kFacetKindNames. The spelling is the JSON one, so vFolder
// and clientMark keep their inner capitals.
enum class FacetKind : std::uint8_t { rating, label, ext, shape, tag, vFolder, camera, lens, clientMark };
inline constexpr std::array<std::string_view, 9> kFacetKindNames{"rating",  "label",  "ext",  "shape",     "tag",
                                                                 "vFolder", "camera", "lens", "clientMark"};
constexpr std::span<const std::string_view> json_enum_names(const FacetKind*) { return kFacetKindNames; }

// Holds exactly one alternative. The empty structs carry their meaning in their type alone, and
// two scopes are equal when they hold the same alternative with equal members.
struct Scope {
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Uncategorized {
    friend bool operator==(const Uncategorized&, const Uncategorized&) = default;
  };
  struct Untagged {
    friend bool operator==(const Untagged&, const Untagged&) = default;
  };
  struct RecentlyUsed {
    friend bool operator==(const RecentlyUsed&, const RecentlyUsed&) = default;
  };
  struct Random {
    std::uint32_t seed = 0;
    friend bool operator==(const Random&, const Random&) = default;
  };
  struct Trash {
    friend bool operator==(const Trash&, const Trash&) = default;
  };
  struct Folder {
    std::int64_t folder_id = 0;
    std::optional<std::string> sub_path;  // "" is a present, empty sub-path
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct VFolder {
    std::int64_t id = 0;
    friend bool operator==(const VFolder&, const VFolder&) = default;
  };
  struct Tag {
    std::string name;
    friend bool operator==(const Tag&, const Tag&) = default;
  };
  struct SmartFolder {
    std::int64_t id = 0;
    friend bool operator==(const SmartFolder&, const SmartFolder&) = default;
  };

  // Alternatives in declaration order, which is also the order of kScopeNames.
  std::variant<All, Uncategorized, Untagged, RecentlyUsed, Random, Trash, Folder, VFolder, Tag, SmartFolder> value;
  friend bool operator==(const Scope&, const Scope&) = default;
};
// Both directions depend on this order: reading turns a name into an index that deserialize_scope
// switches on, and writing looks a name up by the variant's index. Element 7, "vFolder", must
// therefore stay the place of VFolder in the variant.
inline constexpr std::array<std::string_view, 10> kScopeNames{
    "all", "uncategorized", "untagged", "recentlyUsed", "random", "trash", "folder", "vFolder", "tag", "smartFolder"};

// The members of the scopes that have them, read and written after the tag.
constexpr auto json_record(const Scope::Random*) {
  // The label is descriptive text for the record; the key is "seed". The tag "type" is not listed
  // in these tables because write_scope writes it and read_internal_tag reads it.
  return json::record<Scope::Random>("struct variant Scope::Random", json::field<&Scope::Random::seed>("seed"));
}
constexpr auto json_record(const Scope::Folder*) {
  using F = Scope::Folder;
  // sub_path has three states that must be kept apart: no value, an empty text and a non-empty
  // text.
  return json::record<F>("struct variant Scope::Folder", json::field<&F::folder_id>("folderId"),
                         json::field<&F::sub_path>("subPath"));
}
constexpr auto json_record(const Scope::VFolder*) {
  return json::record<Scope::VFolder>("struct variant Scope::VFolder", json::field<&Scope::VFolder::id>("id"));
}
constexpr auto json_record(const Scope::Tag*) {
  return json::record<Scope::Tag>("struct variant Scope::Tag", json::field<&Scope::Tag::name>("name"));
}
constexpr auto json_record(const Scope::SmartFolder*) {
  return json::record<Scope::SmartFolder>("struct variant Scope::SmartFolder",
                                          json::field<&Scope::SmartFolder::id>("id"));
}

// A default-constructed query has the scope All, as that is the variant's first alternative, an
// empty filter, and dateAdded in descending order.
struct ItemQuery {
  Scope scope;
  ItemFilter filter;
  SortField sort = SortField::dateAdded;
  bool asc = false;
  friend bool operator==(const ItemQuery&, const ItemQuery&) = default;
};

json::Decoded<Scope> deserialize_scope(const json::Value& v, const json::Source& src);
// {"type": name, ...members}
void write_scope(json::Writer& w, const Scope& scope);

}  // namespace marlun::records

// Written outside marlun::records because a specialisation has to be declared in a namespace that
// encloses its template. It must also come before the first use that would instantiate
// Codec<Scope>.
template <>
struct marlun::json::Codec<marlun::records::Scope> {
  static Decoded<records::Scope> read(const Value& v, const Source& s) { return records::deserialize_scope(v, s); }
  static void write(Writer& w, const records::Scope& scope) { records::write_scope(w, scope); }
  static std::string ts(TsTypes& t);
};

namespace marlun::records {

constexpr auto json_record(const ItemQuery*) {
  using Q = ItemQuery;
  // scope is the one field without Missing::Default; filter, sort and asc carry it.
  return json::record<Q>(
      "struct ItemQuery", json::field<&Q::scope>("scope"), json::field<&Q::filter>("filter", json::Missing::Default),
      json::field<&Q::sort>("sort", json::Missing::Default), json::field<&Q::asc>("asc", json::Missing::Default));
}

json::Decoded<SortField> visit_sort_field(const json::Value& v, const json::Source& src);
json::Decoded<FacetKind> visit_facet_kind(const json::Value& v, const json::Source& src);
json::Decoded<ItemQuery> deserialize_item_query(const json::Value& v, const json::Source& src);

// The `query` argument of a command; failures are the call's rejection text.
std::expected<ItemQuery, std::string> deserialize_item_query_arg(const json::CommandArgs& args,
                                                                 std::string_view command,
                                                                 std::string_view key = "query");

}  // namespace marlun::records
