/*
 * Ranks a client's picked photos so that the ones to give up come first, and supplies the tag
 * helpers the trim commands rely on. Grouping runs before scoring: build_trim_groups sets dup_of,
 * trim_score turns it into a penalty, and the sorted order alone decides which entries are
 * proposed for dropping.
 */
#include "app/commands/proof/trim.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/editing/tags.hpp"
#include "core/proof/album_settings.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

std::expected<std::string, std::string> read_album_trim_options(const json::Value& settings) {
  const ProofQuarnOpts opts = read_album_apply_options(settings);
  const std::string_view tag = trim_unicode_white_space(opts.pickedTag);
  if (tag.empty()) return std::unexpected(std::string("proof-trim-no-tag"));
  return std::string(tag);
}

bool tag_list_contains(std::span<const std::string> names, std::string_view name) {
  const std::string key = tag_lookup_key(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return tag_lookup_key(n) == key; });
}

// A five-star duplicate with a note and a like scores 500 + 60 + 30 - 500 = 90, below a plain
// one-star photo at 100.
std::int64_t trim_score(const TrimItem& item) {
  std::int64_t s = 100 * item.rating;
  if (item.noted) s += 60;
  if (item.liked) s += 30;
  if (item.dup_of) s -= 500;
  return s;
}

void build_trim_groups(std::vector<TrimItem>& items, std::span<const std::vector<std::int64_t>> groups,
                       std::int64_t over) {
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < items.size(); ++i) at.emplace(items[i].item_id, i);
  for (const auto& group : groups) {
    std::vector<std::size_t> members;
    for (std::int64_t id : group)
      if (auto it = at.find(id); it != at.end()) members.push_back(it->second);
    if (members.size() < 2) continue;
    std::size_t keeper = members[0];
    for (std::size_t m : members) {
      const TrimItem& a = items[m];
      const TrimItem& k = items[keeper];
      if (a.rating > k.rating || (a.rating == k.rating && a.item_id < k.item_id)) keeper = m;
    }
    for (std::size_t m : members)
      if (m != keeper) items[m].dup_of = items[keeper].item_id;
  }
  // From here the indexes held in `at` no longer match the list, so marking by index has to come
  // earlier.
  std::stable_sort(items.begin(), items.end(),
                   [](const TrimItem& a, const TrimItem& b) { return trim_score(a) < trim_score(b); });
  // An `over` of zero or less marks nothing; one beyond the list's size marks everything.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].drop = static_cast<std::int64_t>(i) < over;
}

}  // namespace marlun::app
