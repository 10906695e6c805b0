// Comments on items. Items hidden by a closed virtual-folder lock have no
// comments to list or change.

#include <fmt/format.h>

#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/item_comments.hpp"
#include "core/editing/item_names.hpp"

namespace marlun::app {

namespace {

std::optional<CommentRegion> region_of(const std::optional<std::array<float, 4>>& rect) {
  if (!rect) return std::nullopt;
  return CommentRegion{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]};
}

void write_comment_row(json::Writer& w, const CommentRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("text", r.text);
  w.key("rect");
  if (r.region) {
    w.begin_array();
    w.value(r.region->x);
    w.value(r.region->y);
    w.value(r.region->w);
    w.value(r.region->h);
    w.end_array();
  } else {
    w.null();
  }
  w.field("createdMs", r.created_ms);
  w.end_object();
}

// The item's lock state; a comment of a hidden item counts as absent.
Result<bool> comment_hidden(LibraryDb& db, std::int64_t comment_id) {
  auto item = TRY(comment_item_id(db, comment_id));
  if (!item) return false;
  return is_item_in_locked_folder(db, *item);
}

Answer comment_not_found(std::int64_t id) { return core_failure(CoreError::not_found(fmt::format("comment {}", id))); }

}  // namespace

void register_comment_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("list_comments", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(item, arg<json::read_i64>(c, "itemId"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), item = *item]() -> Answer {
      auto hidden = is_item_in_locked_folder(session->db(), item);
      if (!hidden) return core_failure(hidden.error());
      std::vector<CommentRow> rows;
      if (!*hidden) {
        auto loaded = load_item_comments(session->db(), item, true);
        if (!loaded) return core_failure(loaded.error());
        rows = std::move(*loaded);
      }
      return reply_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& r : rows) write_comment_row(w, r);
        w.end_array();
      });
    });
  });

  registry.add("add_comment", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(item, arg<json::read_i64>(c, "itemId"));
    ITEM_TRY(text, arg<json::read_string>(c, "text"));
    ITEM_TRY(rect, (opt_arg<json::read_fixed<json::read_f32, 4>>(c, "rect")));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork(
        [session = (*state)->session(), item = *item, text = std::move(*text), rect = *rect]() -> Answer {
          auto hidden = is_item_in_locked_folder(session->db(), item);
          if (!hidden) return core_failure(hidden.error());
          if (*hidden) return core_failure(CoreError::not_found(fmt::format("item {}", item)));
          auto id = insert_comment(session->db(), item, text, region_of(rect));
          if (!id) return core_failure(id.error());
          return reply_with([&](json::Writer& w) { w.value(*id); });
        });
  });

  registry.add("update_comment", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(text, arg<json::read_string>(c, "text"));
    ITEM_TRY(rect, (opt_arg<json::read_fixed<json::read_f32, 4>>(c, "rect")));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), id = *id, text = std::move(*text), rect = *rect]() -> Answer {
      auto hidden = comment_hidden(session->db(), id);
      if (!hidden) return core_failure(hidden.error());
      if (*hidden) return comment_not_found(id);
      if (auto r = update_item_comment(session->db(), id, text, region_of(rect)); !r) return core_failure(r.error());
      return reply_null();
    });
  });

  registry.add("delete_comment", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), id = *id]() -> Answer {
      auto hidden = comment_hidden(session->db(), id);
      if (!hidden) return core_failure(hidden.error());
      if (*hidden) return comment_not_found(id);
      if (auto r = delete_item_comment(session->db(), id); !r) return core_failure(r.error());
      return reply_null();
    });
  });
}

}  // namespace marlun::app
