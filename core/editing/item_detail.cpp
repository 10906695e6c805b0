/*
 * Gathers what is shown for one item into a single ItemDetail. The basic row is fetched first, and
 * an unknown id ends there with an empty result; the remaining columns, the tags and the virtual
 * folders are then read one after another on one connection. Failed queries fail the whole load,
 * while a stored colour or palette that cannot be parsed is merely left out.
 */
#include "core/editing/item_detail.hpp"

#include "core/colour/palette.hpp"
#include "core/database/items.hpp"
#include "core/database/json_util.hpp"
#include "core/database/row_readers.hpp"
#include "core/json/strict.hpp"

namespace marlun {

std::optional<std::array<std::uint8_t, 3>> parse_primary_rgb(std::string_view text) {
  auto value = core_json_value_from_str(text);
  if (!value) return std::nullopt;
  // "[255,128,0]" gives those three values; JSON that does not read as three 8-bit numbers gives
  // none.
  auto rgb = json::read_fixed<json::read_u8, 3>(*value, json::Source());
  if (!rgb) return std::nullopt;
  return *rgb;
}

Result<std::optional<ItemDetail>> load_item_detail(LibraryDb& db, std::int64_t item_id) {
  auto row = TRY(get_item_row(db, item_id));
  if (!row) return std::optional<ItemDetail>();
  return db.read([&](db::Connection& c) -> Result<std::optional<ItemDetail>> {
    ItemDetail d;
    // Moves out of the captured row, so this callback can deliver the item only once.
    d.item = std::move(*row);
    std::optional<std::string> palette_json, primary;
    {
      auto st =
          TRY(c.prepare_cached("SELECT note, url, palette_json, created_ms, viewed_at_ms, primary_rgb FROM items\n"
                               "       WHERE id=?"));
      TRY_VOID(st.bind_args(item_id));
      // The item was found before this read began, so a missing row here is an error and not an
      // empty result.
      if (!TRY(st.step())) return fail(db::layer_error("Query returned no rows"));
      auto r = st.row();
      d.note = TRY(r.text(0));
      d.url = TRY(r.text(1));
      palette_json = TRY(r.opt_text(2));
      d.created_ms = TRY(r.opt_i64(3));
      d.viewed_at_ms = TRY(r.opt_i64(4));
      primary = TRY(r.opt_text(5));
    }
    if (primary) d.primary = parse_primary_rgb(*primary);
    {
      auto st =
          TRY(c.prepare_cached("SELECT camera, lens, focal_mm, aperture, shutter, iso, taken_at FROM items\n"
                               "       WHERE id=?"));
      TRY_VOID(st.bind_args(item_id));
      if (!TRY(st.step())) return fail(db::layer_error("Query returned no rows"));
      auto r = st.row();
      d.exif.camera = TRY(r.opt_text(0));
      d.exif.lens = TRY(r.opt_text(1));
      d.exif.focal_mm = TRY(r.opt_f64(2));
      d.exif.aperture = TRY(r.opt_f64(3));
      d.exif.shutter = TRY(r.opt_text(4));
      d.exif.iso = TRY(r.opt_i64(5));
      d.exif.taken_at = TRY(r.opt_text(6));
    }
    {
      // NOCASE puts "apple" before "Berry", where plain byte order would put the capital first. It
      // folds ASCII letters only.
      auto st =
          TRY(c.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id\n"
                               "       WHERE it.item_id=? ORDER BY t.name COLLATE NOCASE"));
      TRY_VOID(st.bind_args(item_id));
      d.tags = TRY(collect_rows(st, next_text_row));
    }
    {
      // "Trip" and "trip" compare equal under NOCASE, so the id settles their order.
      auto st =
          TRY(c.prepare_cached("SELECT v.id, v.name FROM vfolder_items vi JOIN vfolders v ON v.id=vi.vfolder_id\n"
                               "       WHERE vi.item_id=? ORDER BY v.name COLLATE NOCASE, v.id"));
      TRY_VOID(st.bind_args(item_id));
      for (auto& [id, name] : TRY(collect_item_vfolders(st))) d.vfolders.push_back({id, std::move(name)});
    }
    if (palette_json) {
      if (auto palette = parse_item_palette(item_id, *palette_json)) d.palette = std::move(*palette);
    }
    return std::optional<ItemDetail>(std::move(d));
  });
}

}  // namespace marlun
