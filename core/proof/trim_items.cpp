/*
 * Loads an album's items together with their tags, and swaps one tag for another on a list of
 * items. The load runs two queries around the same id subquery: the first fills a map by item id,
 * the second adds tag names to the entries found there. The swap deletes and inserts inside one
 * write transaction, with one tag name map passed to both steps.
 */
#include "core/proof/trim_items.hpp"

#include "core/editing/edit.hpp"
#include "core/editing/tags.hpp"

namespace marlun {

namespace {

// Both halves use ?1, so a statement built around this text binds the album id once. UNION also
// drops an item that is both a photo's own and a twin.
constexpr std::string_view kAlbumItems =
    "SELECT item_id FROM proof_photos WHERE album_id=?1 AND item_id IS NOT NULL "
    "UNION SELECT t.item_id FROM proof_photo_twins t JOIN proof_photos p ON p.id=t.photo_id WHERE p.album_id=?1";

}  // namespace

Result<std::unordered_map<std::int64_t, TrimItemFacts>> load_album_item_facts(LibraryDb& db, std::int64_t album_id) {
  return db.read([&](db::Connection& c) -> Result<std::unordered_map<std::int64_t, TrimItemFacts>> {
    std::unordered_map<std::int64_t, TrimItemFacts> out;
    auto items = TRY(
        c.prepare(std::string("SELECT id, name, rating FROM items WHERE id IN (") + std::string(kAlbumItems) + ")"));
    TRY_VOID(items.bind_args(album_id));
    while (TRY(items.step())) {
      TrimItemFacts f;
      f.id = TRY(items.row().i64(0));
      f.name = TRY(items.row().text(1));
      f.rating = TRY(items.row().i64(2));
      // std::move is only a cast here, so f.id is still readable when the key is made from it.
      out.emplace(f.id, std::move(f));
    }
    auto tags = TRY(c.prepare(std::string("SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                          "WHERE it.item_id IN (") +
                              std::string(kAlbumItems) + ") ORDER BY it.item_id, t.id"));
    TRY_VOID(tags.bind_args(album_id));
    while (TRY(tags.step())) {
      const std::int64_t id = TRY(tags.row().i64(0));
      // A tag row whose item the first query did not return is skipped; an item without tag rows
      // keeps an empty list.
      if (auto it = out.find(id); it != out.end()) it->second.tags.push_back(TRY(tags.row().text(1)));
    }
    return out;
  });
}

Status move_items_between_tags(LibraryDb& db, std::span<const std::int64_t> item_ids, std::string_view from,
                               std::string_view to, SidecarAsk ask) {
  const std::vector<std::string> from_names{std::string(from)};
  const std::vector<std::string> to_names{std::string(to)};
  return db.write_transaction([&](db::Connection& c) -> Status {
    TagNameMap map = TRY(load_tag_name_map(c));
    const std::int64_t at_ms = db.now_ms();
    const std::string actor = current_edit_actor();
    // Taking off comes before giving: were `from` and `to` the same name, the reverse order would
    // strip the tag just given.
    for (std::int64_t item : item_ids) TRY_VOID(delete_item_tags(c, map, item, from_names, at_ms, actor));
    TRY_VOID(insert_item_tags(c, map, item_ids, to_names, at_ms, actor));
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, item_ids));
    return {};
  });
}

}  // namespace marlun
