#pragma once
// What the trim of an album's hearts reads of its items, in two queries for
// the whole album, and the move of its items between the picked and the
// trimmed tag.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sidecar_asks.hpp"

namespace marlun {

struct TrimItemFacts {
  std::int64_t id = 0;
  std::string name;
  std::int64_t rating = 0;
  std::vector<std::string> tags;
};

// Every existing item of the album's photos and twins, by id.
Result<std::unordered_map<std::int64_t, TrimItemFacts>> load_album_item_facts(LibraryDb& db, std::int64_t album_id);

// Takes `from` off the items and gives them `to`, as one writer transaction
// that asks for the items' sidecars too when told: a failure, or a kill,
// leaves every item with the tag it had.
Status move_items_between_tags(LibraryDb& db, std::span<const std::int64_t> item_ids, std::string_view from,
                               std::string_view to, SidecarAsk ask = SidecarAsk::No);

}  // namespace marlun
