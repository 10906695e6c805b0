// Ratings, labels, titles, notes, links, viewed time, the library trash and
// the primary colour.

#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/runtime/events.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

using IdList = std::vector<std::int64_t>;

// The guard of the edit frame, run before any body is queued.
Answer count_answer(std::uint64_t n) {
  return reply_with([&](json::Writer& w) { w.value(n); });
}

}  // namespace

void register_item_edit_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("set_rating", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(rating, arg<json::read_u8>(c, "rating"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([&app, state = *state, session = *session, id = *id, rating = *rating]() -> Answer {
      if (auto r = set_item_rating(session->db(), id, rating); !r) return core_failure(r.error());
      spawn_proof_stars_sync(app, *state, {id});
      spawn_xmp_writer_thread(*state, {id});
      return reply_null();
    });
  });

  registry.add("set_label", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(label, opt_arg<json::read_string>(c, "label"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([state = *state, session = *session, id = *id, label = *label]() -> Answer {
      std::optional<std::string_view> value;
      if (label) value = *label;
      if (auto r = set_item_label(session->db(), id, value); !r) return core_failure(r.error());
      spawn_xmp_writer_thread(*state, {id});
      return reply_null();
    });
  });

  registry.add("set_title", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(title, opt_arg<json::read_string>(c, "title"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([&app, session = *session, id = *id, title = *title]() -> Answer {
      std::optional<std::string_view> value;
      if (title) value = *title;
      if (auto r = set_item_title(session->db(), id, value); !r) return core_failure(r.error());
      emit_detail_changed(app, {id});
      return reply_null();
    });
  });

  // Notes keep their white space; links lose it at both ends.
  for (const auto& row :
       {std::tuple{"set_note", "note", ItemTextField::Note}, std::tuple{"set_url", "url", ItemTextField::Url}}) {
    const char* key = std::get<1>(row);
    const ItemTextField field = std::get<2>(row);
    registry.add(std::get<0>(row), [&app, key, field](const PreparedCall& c) -> Prepared {
      ITEM_TRY(state, item_state(app, c));
      ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
      ITEM_TRY(id, arg<json::read_i64>(c, "id"));
      ITEM_TRY(text, arg<json::read_string>(c, key));
      ITEM_TRY(session, guarded_session(**state, *lib));
      return CommandWork([&app, field, session = *session, id = *id, text = std::move(*text)]() -> Answer {
        std::string_view value = text;
        if (field == ItemTextField::Url) value = trim_unicode_white_space(value);
        if (auto r = set_item_text_field(session->db(), id, field, value); !r) return core_failure(r.error());
        emit_detail_changed(app, {id});
        return reply_null();
      });
    });
  }

  registry.add("touch_viewed", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([session = *session, id = *id]() -> Answer {
      if (auto r = touch_item_viewed(session->db(), id); !r) return core_failure(r.error());
      return reply_null();
    });
  });

  registry.add("set_rating_many", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(rating, arg<json::read_u8>(c, "rating"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([&app, state = *state, session = *session, ids = std::move(*ids), rating = *rating]() -> Answer {
      auto n = set_items_rating(session->db(), ids, rating);
      if (!n) return core_failure(n.error());
      spawn_proof_stars_sync(app, *state, ids);
      spawn_xmp_writer_thread(*state, ids);
      return count_answer(*n);
    });
  });

  registry.add("set_label_many", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(label, opt_arg<json::read_string>(c, "label"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([state = *state, session = *session, ids = std::move(*ids), label = *label]() -> Answer {
      std::optional<std::string_view> value;
      if (label) value = *label;
      auto n = set_items_label(session->db(), ids, value);
      if (!n) return core_failure(n.error());
      spawn_xmp_writer_thread(*state, ids);
      return count_answer(*n);
    });
  });

  for (const auto& row : {std::pair{"trash_items", true}, std::pair{"restore_items", false}}) {
    const bool trash = row.second;
    registry.add(row.first, [&app, trash](const PreparedCall& c) -> Prepared {
      ITEM_TRY(state, item_state(app, c));
      ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
      ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
      ITEM_TRY(session, guarded_session(**state, *lib));
      return CommandWork([&app, trash, session = *session, ids = std::move(*ids)]() -> Answer {
        auto n = set_items_trashed(session->db(), ids, trash);
        if (!n) return core_failure(n.error());
        (void)emit_bare_event(app, "library-changed");
        return count_answer(*n);
      });
    });
  }

  registry.add("set_primary_color", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(rgb, (opt_arg<json::read_fixed<json::read_u8, 3>>(c, "rgb")));
    return CommandWork([&app, session = (*state)->session(), id = *id, rgb = *rgb]() -> Answer {
      std::optional<Rgb8> value;
      if (rgb) value = Rgb8{(*rgb)[0], (*rgb)[1], (*rgb)[2]};
      if (auto r = set_primary_rgb(session->db(), id, value); !r) return core_failure(r.error());
      emit_detail_changed(app, {id});
      return reply_null();
    });
  });
}

}  // namespace marlun::app
