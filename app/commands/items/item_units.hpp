/*
 * Binds the item commands' C++ records to JSON and declares the handlers that take them. A struct
 * is followed by its constexpr json_record overload, whose pointer parameter is unnamed and so
 * serves just to select the record by type. A handler receives the CallContext and its filled
 * record by const reference and answers with a CommandResult, which carries either the reply or a
 * refusal. Replies built here, such as FacetCount and ExportConflicts, are described by
 * json_record in the same way. Key names are literals, so renaming a member leaves the JSON
 * unchanged, while changing a literal changes what the page must send.
 */
#pragma once
// The item commands' Args and Reply records and their handlers, one handler
// per command and named as the command. Tables list the arguments in the
// order they are read: the first that fails is the call's refusal.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/item_platform.hpp"
#include "core/database/items.hpp"
#include "core/database/row_readers.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/json/codec.hpp"
#include "core/query/facets.hpp"
#include "core/records/export_options.hpp"
#include "core/records/item_query.hpp"
#include "core/records/library_rows.hpp"

namespace marlun::app {

using IdList = std::vector<std::int64_t>;

// ---- Arguments shared by several commands ----

struct ItemIdArgs {
  std::int64_t id = 0;
};
// The "struct ItemIdArgs" text is a literal too: it does not follow a rename of the type and has
// to be edited by hand.
constexpr auto json_record(const ItemIdArgs*) {
  return json::record<ItemIdArgs>("struct ItemIdArgs", json::field<&ItemIdArgs::id>("id"));
}

// An item of the library the page believes open.
struct LibItemArgs {
  std::int64_t id = 0;
};
// The JSON has the same form as for ItemIdArgs, for example {"id": 7}. The separate type keeps the
// two kinds of call apart in the handlers' signatures.
constexpr auto json_record(const LibItemArgs*) {
  return json::record<LibItemArgs>("struct LibItemArgs", json::field<&LibItemArgs::id>("id"));
}

// Items of the library the page believes open.
struct LibItemsArgs {
  // A plain vector, so the type promises neither order nor uniqueness nor content: an empty list
  // and {5, 5} can both reach a handler.
  IdList ids;
};
constexpr auto json_record(const LibItemsArgs*) {
  return json::record<LibItemsArgs>("struct LibItemsArgs", json::field<&LibItemsArgs::ids>("ids"));
}

// ---- Lists, counts, search, detail and file facts ----

struct ListItemsArgs {
  // No value is a state of its own, distinct from a folder whose id is 0.
  std::optional<std::int64_t> folder_id;
  records::SortField sort = records::SortField::name;
  bool asc = false;
  // Offset and limit are signed, so the types alone do not rule out negative values. A
  // default-built record has a limit of 0.
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};
constexpr auto json_record(const ListItemsArgs*) {
  using A = ListItemsArgs;
  // The order of the fields decides which refusal the page sees: a call with both a bad sort and a
  // bad limit is refused for sort, because it is read first.
  return json::record<A>("struct ListItemsArgs", json::field<&A::folder_id>("folderId"), json::field<&A::sort>("sort"),
                         json::field<&A::asc>("asc"), json::field<&A::offset>("offset"),
                         json::field<&A::limit>("limit"));
}

struct CountItemsArgs {
  // Optional as in ListItemsArgs, so a list and its count can be asked for with the same folder
  // value.
  std::optional<std::int64_t> folder_id;
};
constexpr auto json_record(const CountItemsArgs*) {
  return json::record<CountItemsArgs>("struct CountItemsArgs", json::field<&CountItemsArgs::folder_id>("folderId"));
}

struct SearchItemsArgs {
  // Plain text, unlike the structured records::ItemQuery that the query commands below take.
  std::string query;
  std::int64_t limit = 0;
};
constexpr auto json_record(const SearchItemsArgs*) {
  return json::record<SearchItemsArgs>("struct SearchItemsArgs", json::field<&SearchItemsArgs::query>("query"),
                                       json::field<&SearchItemsArgs::limit>("limit"));
}

struct DuplicateGroupsArgs {
  std::int64_t limit = 0;
};
constexpr auto json_record(const DuplicateGroupsArgs*) {
  return json::record<DuplicateGroupsArgs>("struct DuplicateGroupsArgs",
                                           json::field<&DuplicateGroupsArgs::limit>("limit"));
}

CommandResult<std::vector<ItemRow>> list_items(CallContext& ctx, const ListItemsArgs& args);
CommandResult<std::int64_t> count_items(CallContext& ctx, const CountItemsArgs& args);
CommandResult<std::vector<ItemRow>> search_items(CallContext& ctx, const SearchItemsArgs& args);
// Success may still carry no value, so a caller checks twice: the CommandResult for a refusal,
// then the optional for an empty answer. font_info answers the same way, while get_meta has no
// empty answer and must either give a MediaMeta or refuse.
CommandResult<std::optional<records::ItemDetail>> item_detail(CallContext& ctx, const ItemIdArgs& args);
CommandResult<MediaMeta> get_meta(CallContext& ctx, const ItemIdArgs& args);
CommandResult<std::optional<FontInfo>> font_info(CallContext& ctx, const ItemIdArgs& args);
// NoArgs keeps the signature of a command without arguments the same as that of the others.
CommandResult<std::vector<std::string>> list_cameras(CallContext& ctx, const NoArgs& args);
CommandResult<std::vector<std::string>> list_lenses(CallContext& ctx, const NoArgs& args);
CommandResult<std::vector<DuplicateGroup>> duplicate_groups(CallContext& ctx, const DuplicateGroupsArgs& args);

// ---- Queries ----

struct QueryArgs {
  // Shared by query_ids and count_query. It has no offset or limit, so neither command can be
  // asked for a single page.
  records::ItemQuery query;
};
constexpr auto json_record(const QueryArgs*) {
  return json::record<QueryArgs>("struct QueryArgs", json::field<&QueryArgs::query>("query"));
}

struct QueryItemsArgs {
  records::ItemQuery query;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};
constexpr auto json_record(const QueryItemsArgs*) {
  using A = QueryItemsArgs;
  // The query is nested under its own key and the paging values stand beside it: {"query": {...},
  // "offset": 200, "limit": 100}.
  return json::record<A>("struct QueryItemsArgs", json::field<&A::query>("query"), json::field<&A::offset>("offset"),
                         json::field<&A::limit>("limit"));
}

struct FilterCountsArgs {
  records::ItemQuery query;
  // An enum without an initializer would hold an indeterminate value in a default-built record,
  // hence the explicit start value.
  records::FacetKind facet = records::FacetKind::rating;
};
constexpr auto json_record(const FilterCountsArgs*) {
  return json::record<FilterCountsArgs>("struct FilterCountsArgs", json::field<&FilterCountsArgs::query>("query"),
                                        json::field<&FilterCountsArgs::facet>("facet"));
}

// One value of a facet and how many items have it.
struct FacetCount {
  // Text whatever the facet is, so one reply shape serves all facet kinds, and a numeric facet
  // such as rating has its values written as strings.
  std::string key;
  std::int64_t count = 0;
};
constexpr auto json_record(const FacetCount*) {
  return json::record<FacetCount>("struct FacetCount", json::field<&FacetCount::key>("key"),
                                  json::field<&FacetCount::count>("count"));
}

CommandResult<std::vector<ItemRow>> query_items(CallContext& ctx, const QueryItemsArgs& args);
// Answers with bare ids where query_items answers with full rows, which keeps the reply small when
// just the selection matters.
CommandResult<IdList> query_ids(CallContext& ctx, const QueryArgs& args);
CommandResult<std::int64_t> count_query(CallContext& ctx, const QueryArgs& args);
CommandResult<std::vector<FacetCount>> filter_counts(CallContext& ctx, const FilterCountsArgs& args);
CommandResult<SidebarCounts> sidebar_counts(CallContext& ctx, const NoArgs& args);

// ---- Edits ----

struct SetRatingArgs {
  std::int64_t id = 0;
  // The type admits 0 to 255. A narrower rating scale is not expressed by this record, so it
  // cannot be relied on from here.
  std::uint8_t rating = 0;
};
constexpr auto json_record(const SetRatingArgs*) {
  using A = SetRatingArgs;
  return json::record<A>("struct SetRatingArgs", json::field<&A::id>("id"), json::field<&A::rating>("rating"));
}

struct SetLabelArgs {
  std::int64_t id = 0;
  // No value and an empty string are different states here, and a handler can tell them apart.
  std::optional<std::string> label;
};
constexpr auto json_record(const SetLabelArgs*) {
  using A = SetLabelArgs;
  return json::record<A>("struct SetLabelArgs", json::field<&A::id>("id"), json::field<&A::label>("label"));
}

struct SetTitleArgs {
  std::int64_t id = 0;
  std::optional<std::string> title;
};
constexpr auto json_record(const SetTitleArgs*) {
  using A = SetTitleArgs;
  // The title passes through read_name wrapped in read_optional, and the treatment of a missing
  // key is passed explicitly. The label above relies on the defaults of json::field instead, so
  // the two optional strings are not read by the same rules.
  return json::record<A>("struct SetTitleArgs", json::field<&A::id>("id"),
                         json::field<&A::title, json::read_optional<json::read_name>>("title", json::Missing::Absent));
}

struct SetNoteArgs {
  std::int64_t id = 0;
  // Not optional, unlike the title: the record can express the lack of a note just as an empty
  // string.
  std::string note;
};
constexpr auto json_record(const SetNoteArgs*) {
  using A = SetNoteArgs;
  // Uses the free-text reader rather than the name reader of the title. Swapping the two would
  // change which input is accepted.
  return json::record<A>("struct SetNoteArgs", json::field<&A::id>("id"),
                         json::field<&A::note, json::read_free_text>("note"));
}

struct SetUrlArgs {
  std::int64_t id = 0;
  std::string url;
};
constexpr auto json_record(const SetUrlArgs*) {
  using A = SetUrlArgs;
  return json::record<A>("struct SetUrlArgs", json::field<&A::id>("id"),
                         json::field<&A::url, json::read_free_text>("url"));
}

struct SetRatingManyArgs {
  IdList ids;
  // One value for the whole list. Giving items different ratings takes several calls.
  std::uint8_t rating = 0;
};
constexpr auto json_record(const SetRatingManyArgs*) {
  using A = SetRatingManyArgs;
  return json::record<A>("struct SetRatingManyArgs", json::field<&A::ids>("ids"), json::field<&A::rating>("rating"));
}

struct SetLabelManyArgs {
  IdList ids;
  std::optional<std::string> label;
};
constexpr auto json_record(const SetLabelManyArgs*) {
  using A = SetLabelManyArgs;
  return json::record<A>("struct SetLabelManyArgs", json::field<&A::ids>("ids"), json::field<&A::label>("label"));
}

struct SetPrimaryColorArgs {
  std::int64_t id = 0;
  // Either no colour or exactly three bytes, such as {255, 128, 0}. Two or four components, or one
  // above 255, cannot be represented.
  std::optional<std::array<std::uint8_t, 3>> rgb;
};
constexpr auto json_record(const SetPrimaryColorArgs*) {
  using A = SetPrimaryColorArgs;
  return json::record<A>("struct SetPrimaryColorArgs", json::field<&A::id>("id"), json::field<&A::rgb>("rgb"));
}

CommandResult<Null> set_rating(CallContext& ctx, const SetRatingArgs& args);
CommandResult<Null> set_label(CallContext& ctx, const SetLabelArgs& args);
CommandResult<Null> set_title(CallContext& ctx, const SetTitleArgs& args);
CommandResult<Null> set_note(CallContext& ctx, const SetNoteArgs& args);
CommandResult<Null> set_url(CallContext& ctx, const SetUrlArgs& args);
CommandResult<Null> touch_viewed(CallContext& ctx, const LibItemArgs& args);
// The edits that take a list answer with a number, where the edits of a single item answer Null.
CommandResult<std::uint64_t> set_rating_many(CallContext& ctx, const SetRatingManyArgs& args);
CommandResult<std::uint64_t> set_label_many(CallContext& ctx, const SetLabelManyArgs& args);
CommandResult<std::uint64_t> trash_items(CallContext& ctx, const LibItemsArgs& args);
// Takes and returns the same types as trash_items, so the list sent to one can be sent unchanged
// to the other.
CommandResult<std::uint64_t> restore_items(CallContext& ctx, const LibItemsArgs& args);
CommandResult<Null> set_primary_color(CallContext& ctx, const SetPrimaryColorArgs& args);

// ---- Comments ----

struct ListCommentsArgs {
  std::int64_t item_id = 0;
};
constexpr auto json_record(const ListCommentsArgs*) {
  // The key is "itemId" here, not "id", so ItemIdArgs cannot stand in for this record.
  return json::record<ListCommentsArgs>("struct ListCommentsArgs", json::field<&ListCommentsArgs::item_id>("itemId"));
}

struct AddCommentArgs {
  std::int64_t item_id = 0;
  std::string text;
  // No value means that the comment comes without a region.
  std::optional<CommentRegion> rect;
};
constexpr auto json_record(const AddCommentArgs*) {
  using A = AddCommentArgs;
  // The text is read before the region, so a refusal of the text hides a fault in rect.
  return json::record<A>("struct AddCommentArgs", json::field<&A::item_id>("itemId"),
                         json::field<&A::text, json::read_free_text>("text"), json::field<&A::rect>("rect"));
}

struct UpdateCommentArgs {
  // Sent as "id". Unlike AddCommentArgs, this record has no itemId key.
  std::int64_t id = 0;
  std::string text;
  std::optional<CommentRegion> rect;
};
constexpr auto json_record(const UpdateCommentArgs*) {
  using A = UpdateCommentArgs;
  return json::record<A>("struct UpdateCommentArgs", json::field<&A::id>("id"),
                         json::field<&A::text, json::read_free_text>("text"), json::field<&A::rect>("rect"));
}

CommandResult<std::vector<CommentRow>> list_comments(CallContext& ctx, const ListCommentsArgs& args);
CommandResult<std::int64_t> add_comment(CallContext& ctx, const AddCommentArgs& args);
CommandResult<Null> update_comment(CallContext& ctx, const UpdateCommentArgs& args);
// Reuses LibItemArgs, so the page sends the key "id", as it does for update_comment.
CommandResult<Null> delete_comment(CallContext& ctx, const LibItemArgs& args);

// ---- Item windows, thumbnails and other applications ----

struct CopyThumbnailArgs {
  std::int64_t id = 0;
  // Three states: not given, false and true. The handler has to choose what a missing value means.
  std::optional<bool> base64;
};
constexpr auto json_record(const CopyThumbnailArgs*) {
  using A = CopyThumbnailArgs;
  return json::record<A>("struct CopyThumbnailArgs", json::field<&A::id>("id"), json::field<&A::base64>("base64"));
}

struct ShareItemsArgs {
  IdList ids;
  // Doubles, so fractional positions survive the trip from the page.
  double x = 0;
  double y = 0;
};
constexpr auto json_record(const ShareItemsArgs*) {
  using A = ShareItemsArgs;
  return json::record<A>("struct ShareItemsArgs", json::field<&A::ids>("ids"), json::field<&A::x>("x"),
                         json::field<&A::y>("y"));
}

struct OpenWithAppArgs {
  IdList ids;
  std::string app;
};
constexpr auto json_record(const OpenWithAppArgs*) {
  using A = OpenWithAppArgs;
  return json::record<A>("struct OpenWithAppArgs", json::field<&A::ids>("ids"), json::field<&A::app>("app"));
}

CommandResult<Null> open_item_window(CallContext& ctx, const LibItemArgs& args);
CommandResult<Null> refresh_thumbnail(CallContext& ctx, const LibItemsArgs& args);
CommandResult<std::uint32_t> reanalyze_items(CallContext& ctx, const LibItemsArgs& args);
CommandResult<Null> copy_thumbnail(CallContext& ctx, const CopyThumbnailArgs& args);
// The number of files put on the clipboard (at most 200, each once).
CommandResult<std::uint32_t> copy_files(CallContext& ctx, const LibItemsArgs& args);
CommandResult<Null> share_items(CallContext& ctx, const ShareItemsArgs& args);
CommandResult<std::vector<OpenWithApp>> open_with_apps(CallContext& ctx, const LibItemArgs& args);
CommandResult<Null> open_with_app(CallContext& ctx, const OpenWithAppArgs& args);

// ---- Export ----

struct ExportConflictsArgs {
  // These four members and their keys match the first four of ExportItemsArgs, in the same order.
  // A page can therefore ask about conflicts and then export with the same values, and bad input
  // is refused in the same order by both. Keep the two records in step.
  IdList ids;
  records::ExportOptions options;
  std::string dest_dir;
  std::optional<records::ExportRename> rename;
};
constexpr auto json_record(const ExportConflictsArgs*) {
  using A = ExportConflictsArgs;
  // destDir has its own path reader, so a path it rejects is refused while the arguments are read,
  // before the handler runs.
  return json::record<A>("struct ExportConflictsArgs", json::field<&A::ids>("ids"), json::field<&A::options>("options"),
                         json::field<&A::dest_dir, json::read_absolute_path>("destDir"),
                         json::field<&A::rename>("rename"));
}

struct ExportItemsArgs {
  IdList ids;
  records::ExportOptions options;
  std::string dest_dir;
  std::optional<records::ExportRename> rename;
  // Present just for the export itself, since a conflict check has nothing to resolve. No value is
  // distinct from each ConflictMode, so the handler can notice that the page made no choice.
  std::optional<records::ConflictMode> on_conflict;
};
constexpr auto json_record(const ExportItemsArgs*) {
  using A = ExportItemsArgs;
  return json::record<A>("struct ExportItemsArgs", json::field<&A::ids>("ids"), json::field<&A::options>("options"),
                         json::field<&A::dest_dir, json::read_absolute_path>("destDir"),
                         json::field<&A::rename>("rename"), json::field<&A::on_conflict>("onConflict"));
}

// The names already taken in the destination: all counted, the first 20 named.
struct ExportConflicts {
  // Can exceed names.size(): with 35 taken names, count is 35 and names holds 20. Use count for
  // totals, not the length of the list.
  std::uint64_t count = 0;
  std::vector<std::string> names;
};
constexpr auto json_record(const ExportConflicts*) {
  return json::record<ExportConflicts>("struct ExportConflicts", json::field<&ExportConflicts::count>("count"),
                                       json::field<&ExportConflicts::names>("names"));
}

CommandResult<ExportConflicts> export_conflicts(CallContext& ctx, const ExportConflictsArgs& args);
// The reply carries no data, so success tells the page nothing about individual files.
CommandResult<Null> export_items(CallContext& ctx, const ExportItemsArgs& args);

}  // namespace marlun::app
