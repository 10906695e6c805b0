/*
 * Reads, writes and describes the scope of an item query as an object whose "type" member names
 * the variant. Reading turns that name into an index and dispatches to a helper that decodes the
 * variant's members or checks that there are none. Writing goes the other way, from the variant's
 * index to its name. The TypeScript text is built from the same names and member tables, so the
 * three agree as long as kScopeNames and the variant keep the same order.
 */
#include "core/records/item_query.hpp"

namespace marlun::records {

namespace {

using S = Scope;

constexpr std::string_view kTag_ = "type";

// Needs a json_record table for V. The tag key is handed to decode_fields because v is the whole
// object, with "type" still among its members.
template <class V>
json::Decoded<Scope> variant_with_members(const json::Value& v, const json::Source& aside) {
  V out{};
  auto r = json::decode_fields(out, json::record_of<V>, v, aside, kTag_, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return Scope{std::move(out)};
}

// For variants that are empty structs: after the check nothing is left to read, so a fresh V is
// the whole result.
template <class V>
json::Decoded<Scope> variant_without_members(const json::Value& v, const json::Source& aside) {
  auto r = json::expect_no_content(v, aside);
  if (!r) return std::unexpected(std::move(r.error()));
  return Scope{V{}};
}

// The members' object of the scope's variant, "{}" for one without members.
template <class V>
std::string variant_ts(json::TsTypes& types) {
  // The branch is chosen at compile time; record_of<V> is not instantiated for a variant that has
  // no table.
  if constexpr (json::HasRecord<V>)
    return json::ts_object(json::record_of<V>, types);
  else
    return "{}";
}

template <std::size_t... I>
std::string scope_ts(json::TsTypes& types, std::index_sequence<I...>) {
  // The fold over the comma operator runs from left to right, so the alternatives appear in the
  // order of kScopeNames, with " | " before each one but the first.
  std::string out;
  ((out += (I ? " | " : "") +
           json::ts_tagged_object(kTag_, kScopeNames[I],
                                  variant_ts<std::variant_alternative_t<I, decltype(Scope::value)>>(types))),
   ...);
  return out;
}

}  // namespace

json::Decoded<Scope> deserialize_scope(const json::Value& v, const json::Source& src) {
  auto variant = json::read_internal_tag(v, src, kTag_, kScopeNames, "internally tagged enum Scope");
  if (!variant) return std::unexpected(std::move(variant.error()));
  json::Source aside = src.set_aside();
  // The case numbers are positions in kScopeNames: "folder" is element 6 and leads to S::Folder.
  // Moving a name means moving its case too.
  switch (*variant) {
    case 0:
      return variant_without_members<S::All>(v, aside);
    case 1:
      return variant_without_members<S::Uncategorized>(v, aside);
    case 2:
      return variant_without_members<S::Untagged>(v, aside);
    case 3:
      return variant_without_members<S::RecentlyUsed>(v, aside);
    case 4:
      return variant_with_members<S::Random>(v, aside);
    case 5:
      return variant_without_members<S::Trash>(v, aside);
    case 6:
      return variant_with_members<S::Folder>(v, aside);
    case 7:
      return variant_with_members<S::VFolder>(v, aside);
    case 8:
      return variant_with_members<S::Tag>(v, aside);
    // Stands for index 9, "smartFolder". A name added after it would also land here until it gets
    // a case of its own.
    default:
      return variant_with_members<S::SmartFolder>(v, aside);
  }
}

void write_scope(json::Writer& w, const Scope& scope) {
  w.begin_object();
  w.key(kTag_);
  // The variant's index selects the name, so a scope holding Tag with the name red is written as
  // {"type":"tag","name":"red"}.
  w.value(kScopeNames[scope.value.index()]);
  std::visit(
      [&w](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        // Variants without a table add nothing, which leaves an object with the tag alone.
        if constexpr (json::HasRecord<V>) json::write_members(w, json::record_of<V>, variant);
      },
      scope.value);
  w.end_object();
}

json::Decoded<SortField> visit_sort_field(const json::Value& v, const json::Source& src) {
  return json::Codec<SortField>::read(v, src);
}

json::Decoded<FacetKind> visit_facet_kind(const json::Value& v, const json::Source& src) {
  return json::Codec<FacetKind>::read(v, src);
}

json::Decoded<ItemQuery> deserialize_item_query(const json::Value& v, const json::Source& src) {
  return json::Codec<ItemQuery>::read(v, src);
}

std::expected<ItemQuery, std::string> deserialize_item_query_arg(const json::CommandArgs& args,
                                                                 std::string_view command, std::string_view key) {
  return json::read_arg<deserialize_item_query>(args, command, key);
}

}  // namespace marlun::records

std::string marlun::json::Codec<marlun::records::Scope>::ts(TsTypes& t) {
  // Its address is what declare receives. Being static, it has the same address on every call.
  static constexpr int kIdentity = 0;
  return t.declare(
      "Scope", &kIdentity,
      [](TsTypes& types) {
        return marlun::records::scope_ts(types, std::make_index_sequence<marlun::records::kScopeNames.size()>());
      },
      TsTypes::Kind::Alias);
}
