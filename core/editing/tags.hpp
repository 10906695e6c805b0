#pragma once
// Tags: how names from outside are cleaned and matched, linking them to items
// and unlinking them, and the upkeep of the tags themselves (delete, rename,
// merge, star, the two lists).
//
// Names match by their full Unicode lower-case form (Ảnh and ảnh are one
// tag), while the database's uniqueness folds only ASCII letters; so every
// path that creates a tag looks the lower-case form up first and never makes
// a second tag that differs only in the case of other letters. A library
// that already holds such twins resolves a name to the lowest id.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/database/sqlite.hpp"
#include "core/json/codec.hpp"

namespace marlun {

class ItemIndex;

// Trimmed, empty names dropped, a name whose lower-case form repeats an
// earlier one dropped; first forms and order kept.
std::vector<std::string> normalize_tag_names(std::span<const std::string> names);

// The form in which names match: full Unicode lower case, final sigma included.
std::string tag_lookup_key(std::string_view name);

// Tag id by lookup key, for one call.
using TagNameMap = std::unordered_map<std::string, std::int64_t>;
Result<TagNameMap> load_tag_name_map(db::Connection& c);

// Trashed and missing items exist.
Result<bool> item_exists(db::Connection& c, std::int64_t item_id);

// Inside the caller's transaction: creates the tags that match none (also when
// no item takes them), links them to every existing item, and for each item
// that gained a link refreshes its search row and records "tags_added" with
// the names linked. Names are used as given. Gives the items that gained one.
Result<std::uint64_t> insert_item_tags(db::Connection& c, std::span<const std::int64_t> item_ids,
                                       std::span<const std::string> names, std::int64_t at_ms, std::string_view actor);
// Inside the caller's transaction: unlinks the named tags from one item and
// records "tags_removed"; true when any link went.
Result<bool> delete_item_tags(db::Connection& c, std::int64_t item_id, std::span<const std::string> names,
                              std::int64_t at_ms, std::string_view actor);

// The same two with the caller's map of the library's tags, loaded inside the
// same transaction and kept up to date by the insert: callers that handle
// many items one at a time read the tags once instead of once per item.
// With `changed_ids`, the items that gained a link are appended to it.
Result<std::uint64_t> insert_item_tags(db::Connection& c, TagNameMap& tags, std::span<const std::int64_t> item_ids,
                                       std::span<const std::string> names, std::int64_t at_ms, std::string_view actor,
                                       std::vector<std::int64_t>* changed_ids = nullptr);
Result<bool> delete_item_tags(db::Connection& c, const TagNameMap& tags, std::int64_t item_id,
                              std::span<const std::string> names, std::int64_t at_ms, std::string_view actor);

// Whole calls, one transaction each, which asks for the given items'
// sidecars too when told; 0 without touching the library when no name is
// left after normalising. Give how many items changed, and with
// `changed_ids` which (each once, in the order given).
Result<std::uint64_t> add_tags_to_items(LibraryDb& db, std::span<const std::int64_t> item_ids,
                                        std::span<const std::string> names, SidecarAsk ask = SidecarAsk::No,
                                        std::vector<std::int64_t>* changed_ids = nullptr);
Result<std::uint64_t> remove_tags_from_items(LibraryDb& db, std::span<const std::int64_t> item_ids,
                                             std::span<const std::string> names, SidecarAsk ask = SidecarAsk::No,
                                             std::vector<std::int64_t>* changed_ids = nullptr);

// The library merge's lookup, kept by the caller across its calls.
struct TagIdCache {
  TagNameMap ids;  // by lookup key
  bool loaded = false;
  std::uint64_t created = 0;  // tags inserted through this cache
};
// Inside the caller's transaction: the tag the name matches, created when none does.
Result<std::int64_t> get_or_create_tag_id(TagIdCache& cache, db::Connection& c, std::string_view name);

// ---- The tags themselves ----

// The four below give the items whose tags they changed (ascending for a
// merge and a list of renames), and ask for those items' sidecars inside their
// own transaction when told: the new names reach the sidecars, and a read-back
// never takes the old ones from a sidecar the library has yet to write.

// "not found: tag <name>" when the name matches no tag.
Result<std::vector<std::int64_t>> delete_tag_by_name(LibraryDb& db, std::string_view name,
                                                     SidecarAsk ask = SidecarAsk::No);
// Onto another tag's name, the two become one under that tag's stored name.
Result<std::vector<std::int64_t>> rename_tag_by_name(LibraryDb& db, std::string_view from, std::string_view to,
                                                     SidecarAsk ask = SidecarAsk::No);
using TagRenamePair = std::pair<std::string, std::string>;
struct TagRenamesDone {
  std::uint64_t renamed = 0;  // pairs whose old name matched a tag
  std::vector<std::int64_t> items;
};
// All pairs in one transaction, each on what the earlier ones left.
Result<TagRenamesDone> rename_tags_by_pairs(LibraryDb& db, std::span<const TagRenamePair> pairs,
                                            SidecarAsk ask = SidecarAsk::No);
// Inside the caller's transaction (names trimmed): the items that carried
// `from`, or none when it matches no tag.
Result<std::optional<std::vector<std::int64_t>>> apply_tag_rename(db::Connection& c, std::string_view from,
                                                                  std::string_view to, std::int64_t at_ms);
// The target is created when missing. Sources that match no tag are passed
// over, unless none does: then "not found: tag <first source>".
Result<std::vector<std::int64_t>> merge_tags_into_target(LibraryDb& db, std::span<const std::string> sources,
                                                         std::string_view target, SidecarAsk ask = SidecarAsk::No);
// The target joins the source's groups and takes its star.
Status carry_tag_groups_and_star(db::Connection& c, std::int64_t source_id, std::int64_t target_id);
Status set_tags_starred(LibraryDb& db, std::span<const std::string> names, bool starred);

struct TagCount {
  std::string name;
  std::int64_t count = 0;
  friend bool operator==(const TagCount&, const TagCount&) = default;
};
constexpr auto json_record(const TagCount*) {
  return json::record<TagCount>("struct TagCount", json::field<&TagCount::name>("name"),
                                json::field<&TagCount::count>("count"));
}

struct TagInfo {
  std::string name;
  std::int64_t count = 0;
  bool starred = false;
  std::vector<std::int64_t> group_ids;  // ascending
  friend bool operator==(const TagInfo&, const TagInfo&) = default;
};
constexpr auto json_record(const TagInfo*) {
  return json::record<TagInfo>("struct TagInfo", json::field<&TagInfo::name>("name"),
                               json::field<&TagInfo::count>("count"), json::field<&TagInfo::starred>("starred"),
                               json::field<&TagInfo::group_ids>("groupIds"));
}

// Counts take present, untrashed, non-companion items that no closed
// virtual-folder lock hides. The plain list holds only tags with such items;
// the full list every tag but those that only hidden items carry.
Result<std::vector<TagCount>> load_tag_counts(LibraryDb& db);
// The same from the item index when it is ready (a million items in a few
// milliseconds instead of seconds), else from the library.
Result<std::vector<TagCount>> load_tag_counts(LibraryDb& db, ItemIndex* index);
Result<std::vector<TagInfo>> load_tag_infos(LibraryDb& db);
// The same with the counts from the item index when it is ready.
Result<std::vector<TagInfo>> load_tag_infos(LibraryDb& db, ItemIndex* index);

}  // namespace marlun
