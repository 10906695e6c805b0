// Tags and tag groups. Items hidden by a closed virtual-folder lock are
// neither tagged nor untagged, and the tag counts leave them out.

#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/tags/tag_units.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/tag_groups.hpp"
#include "core/editing/tags.hpp"

namespace marlun::app {

namespace {

using TagEdit = Result<std::uint64_t> (*)(LibraryDb&, std::span<const std::int64_t>, std::span<const std::string>,
                                          SidecarAsk, std::vector<std::int64_t>*);

// Ids that name no item, or one a closed lock hides, are passed over and not
// told to the pages; when every id is such, the edit is "not found" as one
// item's edit is. The pages hear of the items whose tags changed, each as
// often as the call names it; the sidecars of every known id are written.
CommandResult<std::uint64_t> edit_item_tags(CallContext& ctx, const TagItemsArgs& args, TagEdit edit) {
  SessionHandle session = TRY(item_session(ctx));
  std::vector<std::int64_t> known = TRY(filter_known_unlocked_item_ids(session->db(), args.ids));
  if (known.empty() && !args.ids.empty()) return refuse(CoreError::not_found(fmt::format("item {}", args.ids.front())));
  std::vector<std::int64_t> changed_ids;
  const std::uint64_t changed = TRY(edit(session->db(), known, args.tags, SidecarAsk::Yes, &changed_ids));
  start_xmp_write_back(ctx.app(), session, known);
  const std::unordered_set<std::int64_t> told(changed_ids.begin(), changed_ids.end());
  std::erase_if(known, [&](std::int64_t id) { return !told.contains(id); });
  if (!known.empty()) send_detail_changed(ctx.app(), std::move(known));
  return changed;
}

}  // namespace

CommandResult<std::vector<TagCount>> list_tags(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(load_tag_counts(session->db(), index_for_lists(*session)));
}

CommandResult<std::vector<TagInfo>> list_tag_infos(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(load_tag_infos(session->db(), index_for_lists(*session)));
}

CommandResult<std::uint64_t> add_tags(CallContext& ctx, const TagItemsArgs& args) {
  return edit_item_tags(ctx, args, &add_tags_to_items);
}

CommandResult<std::uint64_t> remove_tags(CallContext& ctx, const TagItemsArgs& args) {
  return edit_item_tags(ctx, args, &remove_tags_from_items);
}

CommandResult<Null> set_tag_starred(CallContext& ctx, const SetTagStarredArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_tags_starred(session->db(), args.names, args.starred));
  return Null{};
}

// Renaming, merging and deleting tags change what the sidecars of the items
// that carried them say, hidden items' too: they are asked for with the
// change and written after it, as the tagging of items is.
CommandResult<Null> rename_tag(CallContext& ctx, const RenameTagArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  std::vector<std::int64_t> items = TRY(rename_tag_by_name(session->db(), args.from, args.to, SidecarAsk::Yes));
  start_xmp_write_back(ctx.app(), session, std::move(items));
  send_library_changed(ctx.app());
  return Null{};
}

CommandResult<Null> delete_tag(CallContext& ctx, const DeleteTagArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  std::vector<std::int64_t> items = TRY(delete_tag_by_name(session->db(), args.name, SidecarAsk::Yes));
  start_xmp_write_back(ctx.app(), session, std::move(items));
  send_library_changed(ctx.app());
  return Null{};
}

CommandResult<Null> merge_tags(CallContext& ctx, const MergeTagsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  std::vector<std::int64_t> items =
      TRY(merge_tags_into_target(session->db(), args.sources, args.target, SidecarAsk::Yes));
  start_xmp_write_back(ctx.app(), session, std::move(items));
  send_library_changed(ctx.app());
  return Null{};
}

CommandResult<std::uint64_t> rename_tags_bulk(CallContext& ctx, const RenameTagsBulkArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  std::vector<TagRenamePair> pairs;
  pairs.reserve(args.renames.size());
  for (const auto& [from, to] : args.renames) pairs.emplace_back(from, to);
  TagRenamesDone done = TRY(rename_tags_by_pairs(session->db(), pairs, SidecarAsk::Yes));
  start_xmp_write_back(ctx.app(), session, std::move(done.items));
  send_library_changed(ctx.app());
  return done.renamed;
}

// ---- Tag groups ----

CommandResult<std::vector<TagGroupRow>> list_tag_groups(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(load_tag_groups(session->db()));
}

CommandResult<TagGroupRow> create_tag_group(CallContext& ctx, const CreateTagGroupArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(insert_tag_group(session->db(), args.name, args.color));
}

CommandResult<Null> rename_tag_group(CallContext& ctx, const RenameTagGroupArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_tag_group_name(session->db(), args.id, args.name));
  return Null{};
}

CommandResult<Null> set_tag_group_color(CallContext& ctx, const SetTagGroupColorArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(update_tag_group_color(session->db(), args.id, args.color));
  return Null{};
}

CommandResult<Null> delete_tag_group(CallContext& ctx, const LibRowArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(remove_tag_group(session->db(), args.id));
  return Null{};
}

CommandResult<Null> add_tags_to_group(CallContext& ctx, const TagGroupNamesArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(add_tag_group_members(session->db(), args.id, args.names));
  return Null{};
}

CommandResult<Null> remove_tags_from_group(CallContext& ctx, const TagGroupNamesArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(remove_tag_group_members(session->db(), args.id, args.names));
  return Null{};
}

}  // namespace marlun::app
