// Comments on items. Items hidden by a closed virtual-folder lock have no
// comments to list or change.

#include <fmt/format.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_units.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/item_comments.hpp"
#include "core/editing/item_names.hpp"

namespace marlun::app {

namespace {

// The item's lock state; a comment of a hidden item counts as absent.
Result<bool> comment_hidden(LibraryDb& db, std::int64_t comment_id) {
  auto item = TRY(comment_item_id(db, comment_id));
  if (!item) return false;
  return is_item_in_locked_folder(db, *item);
}

// Fails as "not found: comment {id}" when the comment's item is hidden.
Status check_comment_visible(LibraryDb& db, std::int64_t comment_id) {
  if (TRY(comment_hidden(db, comment_id))) return fail(CoreError::not_found(fmt::format("comment {}", comment_id)));
  return {};
}

}  // namespace

CommandResult<std::vector<CommentRow>> list_comments(CallContext& ctx, const ListCommentsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  if (TRY(is_item_in_locked_folder(session->db(), args.item_id))) return std::vector<CommentRow>{};
  return TRY(load_item_comments(session->db(), args.item_id, true));
}

CommandResult<std::int64_t> add_comment(CallContext& ctx, const AddCommentArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  if (TRY(is_item_in_locked_folder(session->db(), args.item_id)))
    return refuse(CoreError::not_found(fmt::format("item {}", args.item_id)));
  return TRY(insert_comment(session->db(), args.item_id, args.text, args.rect));
}

CommandResult<Null> update_comment(CallContext& ctx, const UpdateCommentArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(check_comment_visible(session->db(), args.id));
  TRY_VOID(update_item_comment(session->db(), args.id, args.text, args.rect));
  return Null{};
}

CommandResult<Null> delete_comment(CallContext& ctx, const LibItemArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(check_comment_visible(session->db(), args.id));
  TRY_VOID(delete_item_comment(session->db(), args.id));
  return Null{};
}

}  // namespace marlun::app
