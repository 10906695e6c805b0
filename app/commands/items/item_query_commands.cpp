// Item queries, their counts, facet counts and the sidebar numbers.

#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "core/query/facets.hpp"
#include "core/query/query.hpp"
#include "core/records/item_query.hpp"
#include "core/records/library_rows.hpp"

namespace marlun::app {

void register_item_query_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("query_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(query, records::deserialize_item_query_arg(c.args, c.command));
    ITEM_TRY(offset, arg<json::read_i64>(c, "offset"));
    ITEM_TRY(limit, arg<json::read_i64>(c, "limit"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), query = std::move(*query),
                        offset = std::max<std::int64_t>(*offset, 0),
                        limit = std::clamp<std::int64_t>(*limit, 1, 20000)]() -> Answer {
      auto rows = query_item_rows(session->db(), query, offset, limit);
      if (!rows) return core_failure(rows.error());
      cache_item_sources(*session, *rows);
      return records::item_rows_to_json(*rows);
    });
  });

  registry.add("query_ids", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(query, records::deserialize_item_query_arg(c.args, c.command));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), query = std::move(*query)]() -> Answer {
      auto ids = query_item_ids(session->db(), query);
      if (!ids) return core_failure(ids.error());
      return reply_with([&](json::Writer& w) { w.value(*ids); });
    });
  });

  registry.add("count_query", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(query, records::deserialize_item_query_arg(c.args, c.command));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), query = std::move(*query)]() -> Answer {
      auto n = count_query_items(session->db(), query);
      if (!n) return core_failure(n.error());
      return reply_with([&](json::Writer& w) { w.value(*n); });
    });
  });

  registry.add("filter_counts", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(query, records::deserialize_item_query_arg(c.args, c.command));
    ITEM_TRY(facet, arg<records::visit_facet_kind>(c, "facet"));
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session(), query = std::move(*query), facet = *facet]() -> Answer {
      auto counts = count_facet_values(session->db(), query, facet);
      if (!counts) return core_failure(counts.error());
      return reply_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& [key, count] : *counts) {
          w.begin_object();
          w.field("key", key);
          w.field("count", count);
          w.end_object();
        }
        w.end_array();
      });
    });
  });

  registry.add("sidebar_counts", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    return CommandWork([session = (*state)->session()]() -> Answer {
      auto n = count_sidebar_entries(session->db());
      if (!n) return core_failure(n.error());
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("all", n->all);
        w.field("uncategorized", n->uncategorized);
        w.field("untagged", n->untagged);
        w.field("recentlyUsed", n->recently_used);
        w.field("trash", n->trash);
        w.field("tags", n->tags);
        w.end_object();
      });
    });
  });
}

}  // namespace marlun::app
