// Ratings, labels, titles, notes, links, viewed time, the library trash and
// the primary colour.

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_units.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

// Borrows the bytes of `text`, so the view holds only while that string lives; the callers pass a
// field of their args, which outlasts the call. A missing value stays missing and an empty string
// stays a present, empty view, so the two reach the library as different requests.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A note or a link, stored as `text` is given.
CommandResult<Null> set_text_field(CallContext& ctx, std::int64_t id, ItemTextField field, std::string_view text) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_item_text_field(session->db(), id, field, text));
  // Reached only once the text is stored, because each TRY above returns early on failure; pages
  // are not told of an edit that did not happen.
  send_detail_changed(ctx.app(), {id});
  return Null{};
}

// Both directions of the library trash; `trash` is true to put items in and false to take them
// out. The event goes out whatever the count is, 0 included.
CommandResult<std::uint64_t> set_trashed(CallContext& ctx, const IdList& ids, bool trash) {
  SessionHandle session = TRY(item_session(ctx));
  const std::uint64_t n = TRY(set_items_trashed(session->db(), ids, trash));
  send_library_changed(ctx.app());
  return n;
}

}  // namespace

CommandResult<Null> set_rating(CallContext& ctx, const SetRatingArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // Stored before the two calls below start, since they are given the id but not the rating. If
  // storing fails, neither starts.
  TRY_VOID(set_item_rating(session->db(), args.id, args.rating, SidecarAsk::Yes));
  start_proof_stars_sync(ctx.app(), session, {args.id});
  start_xmp_write_back(ctx.app(), session, {args.id});
  return Null{};
}

// A label starts the sidecar write-back but, unlike a rating, no sync of proof stars.
CommandResult<Null> set_label(CallContext& ctx, const SetLabelArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_item_label(session->db(), args.id, view_of(args.label), SidecarAsk::Yes));
  start_xmp_write_back(ctx.app(), session, {args.id});
  return Null{};
}

// A title asks for no sidecar and starts no write-back; only the detail event follows it.
CommandResult<Null> set_title(CallContext& ctx, const SetTitleArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_item_title(session->db(), args.id, view_of(args.title)));
  send_detail_changed(ctx.app(), {args.id});
  return Null{};
}

// Notes keep their white space.
CommandResult<Null> set_note(CallContext& ctx, const SetNoteArgs& args) {
  return set_text_field(ctx, args.id, ItemTextField::Note, args.note);
}

// Links lose white space at both ends.
CommandResult<Null> set_url(CallContext& ctx, const SetUrlArgs& args) {
  // A link made of white space alone arrives at the store as empty text.
  return set_text_field(ctx, args.id, ItemTextField::Url, trim_unicode_white_space(args.url));
}

// Sends no event, so open pages do not hear of the new viewed time.
CommandResult<Null> touch_viewed(CallContext& ctx, const LibItemArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(touch_item_viewed(session->db(), args.id));
  return Null{};
}

CommandResult<std::uint64_t> set_rating_many(CallContext& ctx, const SetRatingManyArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const std::uint64_t n = TRY(set_items_rating(session->db(), args.ids, args.rating, SidecarAsk::Yes));
  // Both follow-ups get the whole list of ids, not only as many as `n` counts.
  start_proof_stars_sync(ctx.app(), session, args.ids);
  start_xmp_write_back(ctx.app(), session, args.ids);
  return n;
}

CommandResult<std::uint64_t> set_label_many(CallContext& ctx, const SetLabelManyArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const std::uint64_t n = TRY(set_items_label(session->db(), args.ids, view_of(args.label), SidecarAsk::Yes));
  start_xmp_write_back(ctx.app(), session, args.ids);
  return n;
}

CommandResult<std::uint64_t> trash_items(CallContext& ctx, const LibItemsArgs& args) {
  return set_trashed(ctx, args.ids, true);
}

CommandResult<std::uint64_t> restore_items(CallContext& ctx, const LibItemsArgs& args) {
  return set_trashed(ctx, args.ids, false);
}

CommandResult<Null> set_primary_color(CallContext& ctx, const SetPrimaryColorArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  TRY_VOID(set_primary_rgb(session->db(), args.id, args.rgb));
  send_detail_changed(ctx.app(), {args.id});
  return Null{};
}

}  // namespace marlun::app
