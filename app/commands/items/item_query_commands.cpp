// Item queries, their counts, facet counts and the sidebar numbers.

#include <algorithm>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_units.hpp"
#include "core/editing/catalog_services.hpp"
#include "core/query/indexed_pages.hpp"
#include "core/query/item_index.hpp"
#include "core/query/query.hpp"

namespace marlun::app {

CommandResult<std::vector<ItemRow>> query_items(CallContext& ctx, const QueryItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // Out-of-range paging is corrected instead of refused: an offset of -5 reads from 0, a limit of
  // 0 becomes 1 and a limit of 50000 becomes 20000.
  auto rows =
      TRY(query_item_rows(session->item_index(), session->db(), args.query, std::max<std::int64_t>(args.offset, 0),
                          std::clamp<std::int64_t>(args.limit, 1, 20000)));
  // Must run before the rows go out, since get_meta finds an item's file by its id through
  // cached_item_source.
  cache_item_sources(*session, rows);
  return rows;
}

CommandResult<IdList> query_ids(CallContext& ctx, const QueryArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // No limit is applied here, unlike query_items, so a broad query can give a very long list.
  return TRY(query_item_ids(session->item_index(), session->db(), args.query));
}

// The index answers once it is built; SQL answers until then and whenever it cannot.
CommandResult<std::int64_t> count_query(CallContext& ctx, const QueryArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // Two layers to tell apart: an empty optional means the index cannot answer and SQL is asked,
  // while an error inside it goes back to the caller without trying SQL.
  if (ItemIndex* index = session->item_index())
    if (auto counted = index->count(args.query)) return TRY(std::move(*counted));
  return TRY(run_count_query(session->db(), args.query));
}

namespace {

Result<FacetCounts> facet_counts(LibrarySession& session, const ItemQuery& query, FacetKind facet) {
  // With no index, or an empty optional from it, the count falls through to SQL.
  if (ItemIndex* index = session.item_index())
    if (auto counted = index->facet(query, facet)) return std::move(*counted);
  return count_facet_values(session.db(), query, facet);
}

}  // namespace

CommandResult<std::vector<FacetCount>> filter_counts(CallContext& ctx, const FilterCountsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const FacetCounts counts = TRY(facet_counts(*session, args.query, args.facet));
  std::vector<FacetCount> out;
  out.reserve(counts.size());
  // Entries keep the order in which facet_counts gave them; no sorting happens here.
  for (const auto& [key, count] : counts) out.push_back(FacetCount{key, count});
  return out;
}

CommandResult<SidebarCounts> sidebar_counts(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(item_session(ctx));
  // This call may wait for a running build, where the other queries take item_index() as it
  // stands.
  if (ItemIndex* index = index_for_lists(*session))
    if (auto counted = index->sidebar()) return *counted;
  return TRY(count_sidebar_entries(session->db()));
}

}  // namespace marlun::app
