// Lists, counts, search, detail, metadata, font facts, camera and lens lists,
// duplicate groups.

#include <chrono>
#include <unordered_set>

#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/item_names.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/json/writer.hpp"
#include "core/query/item_pages.hpp"
#include "core/records/item_query.hpp"
#include "core/records/library_rows.hpp"

namespace marlun::app {

namespace {

std::int64_t clamp_page(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 20000); }

SortField list_sort_field(std::string_view text) {
  if (text == "dateAdded") return SortField::dateAdded;
  if (text == "dateModified") return SortField::dateModified;
  if (text == "size") return SortField::size;
  if (text == "rating") return SortField::rating;
  if (text == "extension") return SortField::extension;
  if (text == "dimensions") return SortField::dimensions;
  return SortField::name;
}

Answer item_rows_answer(LibrarySession& session, std::vector<ItemRow> rows) {
  cache_item_sources(session, rows);
  return records::item_rows_to_json(rows);
}

Answer text_list_answer(const std::vector<std::string>& texts) {
  return reply_with([&](json::Writer& w) { w.value(texts); });
}

void write_media_meta(json::Writer& w, const MediaMeta& m) {
  w.begin_object();
  w.field("width", std::uint64_t{m.width});
  w.field("height", std::uint64_t{m.height});
  w.field("orientation", std::uint64_t{m.orientation});
  w.field("make", m.make);
  w.field("model", m.model);
  w.field("lens", m.lens);
  w.key("iso");
  if (m.iso)
    w.value(std::uint64_t{*m.iso});
  else
    w.null();
  w.field("shutter", m.shutter);
  w.field("aperture", m.aperture);
  w.field("focalLength", m.focal_length);
  w.field("dateTaken", m.date_taken);
  w.end_object();
}

void write_font_info(json::Writer& w, const FontInfo& f) {
  w.begin_object();
  w.field("family", f.family);
  w.field("style", f.style);
  w.field("fullName", f.full_name);
  w.field("postscriptName", f.postscript_name);
  w.field("version", f.version);
  w.field("designer", f.designer);
  w.field("manufacturer", f.manufacturer);
  w.field("description", f.description);
  w.field("copyright", f.copyright);
  w.field("trademark", f.trademark);
  w.field("glyphs", std::uint64_t{f.glyphs});
  w.field("faces", std::uint64_t{f.faces});
  w.field("vietnamese", f.vietnamese);
  w.key("installed");
  w.null();
  w.end_object();
}

// Audio and font files have no picture to take colours from.
bool palette_applies(const ItemRow& item) { return !item.missing && !is_audio_or_font_path(item.path); }

}  // namespace

void register_item_read_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("list_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(folder, opt_arg<json::read_i64>(c, "folderId"));
    ITEM_TRY(sort, arg<json::read_string>(c, "sort"));
    ITEM_TRY(asc, arg<json::read_bool>(c, "asc"));
    ITEM_TRY(offset, arg<json::read_i64>(c, "offset"));
    ITEM_TRY(limit, arg<json::read_i64>(c, "limit"));
    const SortField field = list_sort_field(*sort);
    return CommandWork([session = (*state)->session(), folder = *folder, field, asc = *asc,
                        offset = std::max<std::int64_t>(*offset, 0), limit = clamp_page(*limit)]() -> Answer {
      auto page = list_item_rows_page(session->db(), folder, field, asc, offset, limit);
      if (!page) return core_failure(page.error());
      std::vector<std::int64_t> ids;
      ids.reserve(page->size());
      for (const auto& r : *page) ids.push_back(r.id);
      auto visible = filter_unlocked_item_ids(session->db(), ids);
      if (!visible) return core_failure(visible.error());
      std::vector<ItemRow> kept;
      if (visible->size() == page->size()) {
        kept = std::move(*page);
      } else {
        const std::unordered_set<std::int64_t> keep(visible->begin(), visible->end());
        for (auto& r : *page)
          if (keep.contains(r.id)) kept.push_back(std::move(r));
      }
      return item_rows_answer(*session, std::move(kept));
    });
  });

  registry.add("count_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(folder, opt_arg<json::read_i64>(c, "folderId"));
    return CommandWork([session = (*state)->session(), folder = *folder]() -> Answer {
      auto n = count_visible_items(session->db(), folder);
      if (!n) return core_failure(n.error());
      return reply_with([&](json::Writer& w) { w.value(*n); });
    });
  });

  registry.add("search_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(query, arg<json::read_string>(c, "query"));
    ITEM_TRY(limit, arg<json::read_i64>(c, "limit"));
    return CommandWork(
        [session = (*state)->session(), query = std::move(*query), limit = clamp_page(*limit)]() -> Answer {
          auto rows = search_item_rows(session->db(), query, limit);
          if (!rows) return core_failure(rows.error());
          return item_rows_answer(*session, std::move(*rows));
        });
  });

  registry.add("item_detail", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([state = *state, session = (*state)->session(), id = *id]() -> Answer {
      auto hidden = is_item_in_locked_folder(session->db(), id);
      if (!hidden) return core_failure(hidden.error());
      if (*hidden) return reply_null();
      auto detail = load_item_detail(session->db(), id);
      if (!detail) return core_failure(detail.error());
      if (!*detail) return reply_null();
      auto& d = **detail;
      if (d.palette.empty() && palette_applies(d.item)) {
        if (auto thumbs = thumbnail_service()) {
          std::optional<std::vector<PaletteColor>> palette;
          try {
            palette = thumbs->compute_item_palette(*state, d.item.path);
          } catch (...) {
            palette.reset();  // a decoder crash only costs the palette
          }
          if (palette && !palette->empty()) {
            (void)save_item_palette(session->db(), id, *palette);
            d.palette = std::move(*palette);
          }
        }
      }
      return reply_with([&](json::Writer& w) { records::write_item_detail(w, d); });
    });
  });

  registry.add("get_meta", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), id = *id]() -> Answer {
      auto hidden = is_item_in_locked_folder(session->db(), id);
      if (!hidden || *hidden) return reject(std::string(kItemNotFoundText));
      auto source = cached_item_source(*session, id);
      if (!source) return reject(std::string(kItemNotFoundText));
      auto readers = media_readers();
      if (!readers) return reject(not_available_yet("media metadata reader"));
      auto meta = readers->read_media_meta(source->path);
      if (!meta) return reject(std::move(meta).error());
      return reply_with([&](json::Writer& w) { write_media_meta(w, *meta); });
    });
  });

  registry.add("font_info", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), id = *id]() -> Answer {
      auto hidden = is_item_in_locked_folder(session->db(), id);
      if (!hidden) return core_failure(hidden.error());
      if (*hidden) return reply_null();
      auto detail = load_item_detail(session->db(), id);
      if (!detail) return core_failure(detail.error());
      if (!*detail) return reply_null();
      auto readers = media_readers();
      if (!readers) return reject(not_available_yet("font reader"));
      auto info = readers->read_font_info((*detail)->item.path);
      if (!info) return reject(std::move(info).error());
      return reply_with([&](json::Writer& w) { write_font_info(w, *info); });
    });
  });

  registry.add("list_cameras", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session()]() -> Answer {
      auto names = list_visible_camera_names(session->db());
      if (!names) return core_failure(names.error());
      return text_list_answer(*names);
    });
  });

  registry.add("list_lenses", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session()]() -> Answer {
      auto names = list_visible_lens_names(session->db());
      if (!names) return core_failure(names.error());
      return text_list_answer(*names);
    });
  });

  registry.add("duplicate_groups", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(limit, arg<json::read_i64>(c, "limit"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), limit = *limit]() -> Answer {
      constexpr auto kBudget = std::chrono::seconds(20);
      constexpr std::int64_t kBatch = 200;
      const auto deadline = std::chrono::steady_clock::now() + kBudget;
      while (std::chrono::steady_clock::now() < deadline) {
        auto stored = fill_missing_quick_hashes(session->db(), kBatch);
        if (!stored || *stored == 0) break;
      }
      auto groups = find_duplicate_groups(session->db(), std::clamp<std::int64_t>(limit, 1, 10000));
      if (!groups) return core_failure(groups.error());
      return reply_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& g : *groups) records::write_duplicate_group(w, g);
        w.end_array();
      });
    });
  });
}

}  // namespace marlun::app
