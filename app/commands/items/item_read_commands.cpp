// Lists, counts, search, detail, metadata, font facts, camera and lens lists,
// duplicate groups.

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_units.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/item_names.hpp"
#include "core/query/indexed_pages.hpp"
#include "core/query/item_index.hpp"
#include "core/query/item_pages.hpp"
#include "decode/io/large_decode_gate.hpp"

namespace marlun::app {

namespace {

std::int64_t clamp_page(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 20000); }

// The rows as listed, their files remembered for the image schemes.
std::vector<ItemRow> listed_rows(LibrarySession& session, std::vector<ItemRow> rows) {
  cache_item_sources(session, rows);
  return rows;
}

// The page with the rows of closed locks left out.
Result<std::vector<ItemRow>> visible_rows(LibraryDb& db, std::vector<ItemRow> page) {
  std::vector<std::int64_t> ids;
  ids.reserve(page.size());
  for (const auto& r : page) ids.push_back(r.id);
  const std::vector<std::int64_t> visible = TRY(filter_unlocked_item_ids(db, ids));
  if (visible.size() == page.size()) return page;
  const std::unordered_set<std::int64_t> keep(visible.begin(), visible.end());
  std::vector<ItemRow> kept;
  for (auto& r : page)
    if (keep.contains(r.id)) kept.push_back(std::move(r));
  return kept;
}

// Audio and font files have no picture to take colours from.
bool palette_applies(const ItemRow& item) { return !item.missing && !is_audio_or_font_path(item.path); }

// The stored palette, or one computed from the thumbnail and stored.
void fill_palette(ThumbnailService* thumbs, AppState& state, LibraryDb& db, records::ItemDetail& d) {
  if (!d.palette.empty() || !palette_applies(d.item) || thumbs == nullptr) return;
  std::optional<std::vector<PaletteColor>> palette;
  try {
    palette = thumbs->compute_item_palette(state, d.item.path);
  } catch (...) {
    palette.reset();  // a decoder crash only costs the palette
  }
  if (!palette || palette->empty()) return;
  (void)save_item_palette(db, d.item.id, *palette);
  d.palette = std::move(*palette);
}

// The detail of an item that exists and no closed lock hides; none otherwise.
Result<std::optional<records::ItemDetail>> visible_detail(LibraryDb& db, std::int64_t id) {
  if (TRY(is_item_in_locked_folder(db, id))) return std::nullopt;
  return load_item_detail(db, id);
}

}  // namespace

// Pages of the items shown, as count_items counts them: a closed lock's items
// are neither on a page nor behind the offset, so a caller that pages on by
// the limit until the count ends on the last shown item, and no page tells
// how many items a lock hides.
CommandResult<std::vector<ItemRow>> list_items(CallContext& ctx, const ListItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const std::int64_t offset = std::max<std::int64_t>(args.offset, 0), limit = clamp_page(args.limit);
  std::optional<Result<std::vector<ItemRow>>> indexed;
  // A deep page read through SQL steps over every row above it.
  if (ItemIndex* index = session->item_index())
    indexed = indexed_list_page(*index, args.folder_id, args.sort, args.asc, offset, limit, true);
  auto page = indexed
                  ? TRY(std::move(*indexed))
                  : TRY(list_shown_item_rows_page(session->db(), args.folder_id, args.sort, args.asc, offset, limit));
  // A lock closed since the page was read still keeps its items off it.
  return listed_rows(*session, TRY(visible_rows(session->db(), std::move(page))));
}

// The index answers once it is built, as for any other count; SQL until then.
CommandResult<std::int64_t> count_items(CallContext& ctx, const CountItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  if (ItemIndex* index = session->item_index()) {
    ItemQuery query;
    if (args.folder_id) query.scope.value = Scope::Folder{*args.folder_id, std::nullopt};
    if (auto counted = index->count(query)) return TRY(std::move(*counted));
  }
  return TRY(count_visible_items(session->db(), args.folder_id));
}

CommandResult<std::vector<ItemRow>> search_items(CallContext& ctx, const SearchItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  return listed_rows(*session,
                     TRY(search_item_rows(session->item_index(), session->db(), args.query, clamp_page(args.limit))));
}

CommandResult<std::optional<records::ItemDetail>> item_detail(CallContext& ctx, const ItemIdArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = TRY(ctx.session());
  auto detail = TRY(visible_detail(session->db(), args.id));
  // The item the user opened: its palette's decode goes before background work.
  const decode::DecodeTurn turn(decode::DecodeLane::Foreground);
  if (detail) fill_palette(ctx.services().thumbnails.get(), *state, session->db(), *detail);
  return detail;
}

CommandResult<MediaMeta> get_meta(CallContext& ctx, const ItemIdArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  auto hidden = is_item_in_locked_folder(session->db(), args.id);
  if (!hidden || *hidden) return refuse(std::string(kItemNotFoundText));
  auto source = cached_item_source(*session, args.id);
  if (!source) return refuse(std::string(kItemNotFoundText));
  MediaReaders* readers = ctx.services().media_readers.get();
  if (readers == nullptr) return refuse(not_available_yet("media metadata reader"));
  return TRY(readers->read_media_meta(source->path));
}

CommandResult<std::optional<FontInfo>> font_info(CallContext& ctx, const ItemIdArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  auto detail = TRY(visible_detail(session->db(), args.id));
  if (!detail) return std::nullopt;
  MediaReaders* readers = ctx.services().media_readers.get();
  if (readers == nullptr) return refuse(not_available_yet("font reader"));
  return TRY(readers->read_font_info(detail->item.path));
}

CommandResult<std::vector<std::string>> list_cameras(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(list_visible_camera_names(session->db()));
}

CommandResult<std::vector<std::string>> list_lenses(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  return TRY(list_visible_lens_names(session->db()));
}

CommandResult<std::vector<DuplicateGroup>> duplicate_groups(CallContext& ctx, const DuplicateGroupsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // Hashes still missing are filled first, for as long as the budget lasts.
  constexpr auto kBudget = std::chrono::seconds(20);
  constexpr std::int64_t kBatch = 200;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  while (std::chrono::steady_clock::now() < deadline) {
    auto stored = fill_missing_quick_hashes(session->db(), kBatch);
    if (!stored || *stored == 0) break;
  }
  return TRY(find_duplicate_groups(session->db(), std::clamp<std::int64_t>(args.limit, 1, 10000)));
}

}  // namespace marlun::app
