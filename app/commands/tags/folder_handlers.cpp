// Virtual folders and smart folders. Items hidden by a closed lock are
// neither added to nor taken out of a folder.

#include "app/commands/items/item_frame.hpp"
#include "app/commands/tags/tag_units.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/vfolders.hpp"
#include "core/query/smart_folders.hpp"

namespace marlun::app {

namespace {

// Shared by adding and removing; `add` picks the direction. Each TRY returns its error at once, so
// the events below go out after the membership write has succeeded.
CommandResult<std::uint64_t> change_membership(CallContext& ctx, const VFolderItemsArgs& args, bool add) {
  SessionHandle session = TRY(item_session(ctx));
  // Ids hidden by a closed lock drop out here, so the write gets the remaining ones and the
  // returned count is that of the write: of ids 1, 2 and 3 with 2 locked, set_vfolder_membership
  // sees 1 and 3.
  const std::vector<std::int64_t> visible = TRY(filter_unlocked_item_ids(session->db(), args.ids));
  const std::uint64_t changed = TRY(set_vfolder_membership(session->db(), args.id, visible, add));
  // The event names the ids as they were asked for, including those the lock filter left out.
  send_detail_changed(ctx.app(), args.ids);
  // Taking items out also announces a library change; adding sends the detail event alone.
  if (!add) send_library_changed(ctx.app());
  return changed;
}

}  // namespace

CommandResult<std::vector<VFolderRow>> list_vfolders(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  // The tree is loaded with the session's list index besides the database, unlike the smart folder
  // list, which is given the database alone.
  return TRY(load_vfolder_tree(session->db(), index_for_lists(*session)));
}

CommandResult<VFolderRow> create_vfolder(CallContext& ctx, const CreateVFolderArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(insert_vfolder(session->db(), args.parent_id, args.name));
}

CommandResult<Null> rename_vfolder(CallContext& ctx, const RenameVFolderArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_vfolder_name(session->db(), args.id, args.name));
  return Null{};
}

CommandResult<Null> move_vfolder(CallContext& ctx, const MoveFolderArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(place_vfolder(session->db(), args.id, args.parent_id, args.index));
  return Null{};
}

CommandResult<Null> sort_vfolders(CallContext& ctx, const SortVFoldersArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(sort_vfolder_children(session->db(), args.parent_id, args.recursive, args.asc));
  return Null{};
}

CommandResult<VFolderRow> duplicate_vfolder(CallContext& ctx, const LibRowArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(duplicate_vfolder_tree(session->db(), args.id));
}

CommandResult<Null> delete_vfolder(CallContext& ctx, const LibRowArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(remove_vfolder(session->db(), args.id));
  // Sent after the row is removed; a failed removal returns above without an event. The other
  // changes to a virtual folder's own row send none from here.
  send_library_changed(ctx.app());
  return Null{};
}

CommandResult<std::uint64_t> add_to_vfolder(CallContext& ctx, const VFolderItemsArgs& args) {
  return change_membership(ctx, args, true);
}

CommandResult<std::uint64_t> remove_from_vfolder(CallContext& ctx, const VFolderItemsArgs& args) {
  return change_membership(ctx, args, false);
}

CommandResult<Null> set_vfolder_props(CallContext& ctx, const SetVFolderPropsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(update_vfolder_props(session->db(), args.id, args.props));
  return Null{};
}

// ---- Smart folders ----

CommandResult<std::vector<records::SmartFolderRow>> list_smart_folders(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(load_smart_folders(session->db()));
}

CommandResult<records::SmartFolderRow> create_smart_folder(CallContext& ctx, const CreateSmartFolderArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(insert_smart_folder(session->db(), args.parent_id, args.name, args.is_group, args.rules));
}

CommandResult<Null> update_smart_folder(CallContext& ctx, const UpdateSmartFolderArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // Name and rules go in one call, so an update hands over both even where one of them stays the
  // same.
  TRY_VOID(update_smart_folder_row(session->db(), args.id, args.name, args.rules));
  return Null{};
}

CommandResult<Null> move_smart_folder(CallContext& ctx, const MoveFolderArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(move_smart_folder_row(session->db(), args.id, args.parent_id, args.index));
  return Null{};
}

// Counts for the rules in the arguments, not for a stored folder, so it works before a smart
// folder is created.
CommandResult<std::int64_t> count_smart_rules(CallContext& ctx, const CountSmartRulesArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(count_smart_rule_matches(session->db(), args.rules));
}

CommandResult<Null> delete_smart_folder(CallContext& ctx, const LibRowArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // No library event follows, in contrast to delete_vfolder.
  TRY_VOID(delete_smart_folder_row(session->db(), args.id));
  return Null{};
}

}  // namespace marlun::app
