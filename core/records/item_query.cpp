#include "core/records/item_query.hpp"

namespace marlun::records {

using json::Missing;

namespace {

using S = Scope;
constexpr json::Record<S::Random, 1> kRandom{"struct variant Scope::Random",
                                             {{json::field<&S::Random::seed, json::read_u32>("seed")}}};
constexpr json::Record<S::Folder, 2> kFolder{
    "struct variant Scope::Folder",
    {{
        json::field<&S::Folder::folder_id, json::read_i64>("folderId"),
        json::field<&S::Folder::sub_path, json::read_optional<json::read_string>>("subPath", Missing::Absent),
    }}};
constexpr json::Record<S::VFolder, 1> kVFolder{"struct variant Scope::VFolder",
                                               {{json::field<&S::VFolder::id, json::read_i64>("id")}}};
constexpr json::Record<S::Tag, 1> kTag{"struct variant Scope::Tag",
                                       {{json::field<&S::Tag::name, json::read_string>("name")}}};
constexpr json::Record<S::SmartFolder, 1> kSmartFolder{"struct variant Scope::SmartFolder",
                                                       {{json::field<&S::SmartFolder::id, json::read_i64>("id")}}};

constexpr std::string_view kTag_ = "type";

template <class V, std::size_t N>
json::Decoded<Scope> variant_with_members(const json::Value& v, const json::Source& aside,
                                          const json::Record<V, N>& rec) {
  V out{};
  auto r = json::decode_fields(out, rec, v, aside, kTag_, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return Scope{std::move(out)};
}

template <class V>
json::Decoded<Scope> variant_without_members(const json::Value& v, const json::Source& aside) {
  auto r = json::expect_no_content(v, aside);
  if (!r) return std::unexpected(std::move(r.error()));
  return Scope{V{}};
}

constexpr json::Record<ItemQuery, 4> kItemQuery{
    "struct ItemQuery",
    {{
        json::field<&ItemQuery::scope, deserialize_scope>("scope"),
        json::field<&ItemQuery::filter, deserialize_item_filter>("filter", Missing::Default),
        json::field<&ItemQuery::sort, visit_sort_field>("sort", Missing::Default),
        json::field<&ItemQuery::asc, json::read_bool>("asc", Missing::Default),
    }}};

}  // namespace

json::Decoded<Scope> deserialize_scope(const json::Value& v, const json::Source& src) {
  auto variant = json::read_internal_tag(v, src, kTag_, kScopeNames, "internally tagged enum Scope");
  if (!variant) return std::unexpected(std::move(variant.error()));
  json::Source aside = src.set_aside();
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
      return variant_with_members(v, aside, kRandom);
    case 5:
      return variant_without_members<S::Trash>(v, aside);
    case 6:
      return variant_with_members(v, aside, kFolder);
    case 7:
      return variant_with_members(v, aside, kVFolder);
    case 8:
      return variant_with_members(v, aside, kTag);
    default:
      return variant_with_members(v, aside, kSmartFolder);
  }
}

json::Decoded<SortField> visit_sort_field(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<SortField, kSortFieldNames>(v, src);
}

json::Decoded<FacetKind> visit_facet_kind(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<FacetKind, kFacetKindNames>(v, src);
}

json::Decoded<ItemQuery> deserialize_item_query(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kItemQuery);
}

std::expected<ItemQuery, std::string> deserialize_item_query_arg(const json::CommandArgs& args,
                                                                 std::string_view command, std::string_view key) {
  return json::read_arg<deserialize_item_query>(args, command, key);
}

}  // namespace marlun::records
