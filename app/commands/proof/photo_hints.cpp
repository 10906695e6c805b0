/*
 * Works out gallery hints from what the library knows of an album's photos. derive_event_date
 * reads capture times and takes the most common day. derive_photo_hints makes one pass over the
 * photos, feeds paths to photo_scenes and item ids to the similarity grouping, then joins both
 * results by item id. Photos without an item are left out throughout, and a failure costs only the
 * hint that depended on it.
 */
#include "app/commands/proof/photo_hints.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/editing/item_detail.hpp"
#include "core/hashes/phash.hpp"
#include "core/proof/albums.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> capture_day(std::string_view text) {
  // Characters, not bytes: a multi-byte text shorter than ten characters is no date.
  std::string day = collect_first_chars(text, 10);
  std::ranges::replace(day, ':', '-');
  // The size is in bytes, so ten characters with a multi-byte one among them fail here, and the
  // fixed positions below are sure to exist. "2024:06:15 10:22" has become "2024-06-15" by now.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(day[i])) return std::nullopt;
  if (day.starts_with("0000")) return std::nullopt;
  return day;
}

// The folder's components as the path rules split them: "/" for the root, then the names.
std::vector<std::string> folder_components(std::string_view file_path) {
  std::vector<std::string> out;
  const std::filesystem::path folder = std::filesystem::path(file_path).parent_path();
  for (const std::filesystem::path& part : folder) {
    if (part.empty()) continue;  // the empty name after a trailing "/"
    out.push_back(path_text_lossy(part));
  }
  return out;
}

}  // namespace

std::vector<std::string> album_capture_dates(LibraryDb& db, std::span<const ProofPhoto> photos, std::size_t budget) {
  std::vector<std::string> out;
  std::size_t used = 0;
  for (const ProofPhoto& p : photos) {
    if (!p.item_id) continue;
    if (used++ >= budget) break;
    auto detail = load_item_detail(db, *p.item_id);
    if (!detail || !*detail || !(*detail)->exif.taken_at) continue;
    out.push_back(*(*detail)->exif.taken_at);
  }
  return out;
}

std::optional<std::string> most_common_capture_day(std::span<const std::string> taken_at) {
  std::map<std::string, std::size_t> counts;  // ordered: the earliest of equal counts comes first
  for (const std::string& t : taken_at)
    if (auto day = capture_day(t)) ++counts[*day];
  std::optional<std::string> best;
  std::size_t best_count = 0;
  // Only a strictly higher count replaces the best, so with two photos on each of two days the
  // earlier day stays.
  for (const auto& [day, n] : counts)
    if (n > best_count) best = day, best_count = n;
  return best;
}

std::optional<std::string> derive_event_date(LibraryDb& db, std::int64_t album_id) {
  auto photos = list_proof_photos(db, album_id);
  if (!photos) return std::nullopt;
  const auto texts = album_capture_dates(db, *photos, kEventDatePhotos);
  return most_common_capture_day(texts);
}

std::unordered_map<std::int64_t, std::string> photo_scenes(
    std::span<const std::pair<std::int64_t, std::string>> item_paths) {
  std::vector<std::vector<std::string>> folders;
  folders.reserve(item_paths.size());
  for (const auto& [id, path] : item_paths) folders.push_back(folder_components(path));
  // Starts as the whole first folder and shrinks to the prefix shared by all. For
  // /w/Anna/Church/1.jpg and /w/Anna/Party/2.jpg it ends at 3 ("/", "w", "Anna"), leaving the
  // scenes "Church" and "Party". When all photos share one folder nothing is left, so none gets a
  // scene.
  std::size_t common = folders.empty() ? 0 : folders.front().size();
  for (const auto& f : folders) {
    std::size_t k = 0;
    while (k < common && k < f.size() && f[k] == folders.front()[k]) ++k;
    common = k;
  }
  std::unordered_map<std::int64_t, std::string> out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& f = folders[i];
    std::size_t from = std::min(common, f.size());
    // Keeps the last two folders at most: A/B/C below the common root gives "B / C".
    if (f.size() - from > 2) from = f.size() - 2;
    std::span<const std::string> rest(f.begin() + static_cast<std::ptrdiff_t>(from), f.end());
    std::vector<std::string> parts;
    while (auto clean = first_clean_text(rest)) parts.push_back(std::move(*clean));
    const std::string joined = join_string_list(parts, " / ");
    // Trimmed after the cut, since cutting at 60 characters can leave a space at the end.
    const std::string scene(trim_unicode_white_space(collect_first_chars(joined, kMaxSceneChars)));
    if (!scene.empty()) out[item_paths[i].first] = scene;
  }
  return out;
}

std::unordered_map<std::int64_t, std::string> group_keys(std::span<const std::vector<std::int64_t>> groups,
                                                         std::span<const std::int64_t> album_items) {
  const std::unordered_set<std::int64_t> in_album(album_items.begin(), album_items.end());
  std::unordered_map<std::int64_t, std::string> out;
  for (const auto& g : groups) {
    std::vector<std::int64_t> kept;
    for (std::int64_t id : g)
      if (in_album.contains(id)) kept.push_back(id);
    if (kept.size() < 2) continue;
    // The smallest id kept makes the key independent of the group's order: group 12, 7, 30 in an
    // album holding only 7 and 12 gives "s7" to both.
    const std::string key = fmt::format("s{}", *std::ranges::min_element(kept));
    for (std::int64_t id : kept) out[id] = key;
  }
  return out;
}

SceneGroupMap derive_photo_hints(LibraryDb& db, std::span<const ProofPhoto> photos) {
  std::vector<std::pair<std::int64_t, std::string>> item_paths;
  std::vector<std::int64_t> items;
  for (const ProofPhoto& p : photos) {
    if (!p.item_id) continue;
    items.push_back(*p.item_id);
    // A photo with an item but no path still takes part in the grouping; it just gets no scene.
    if (p.path) item_paths.emplace_back(*p.item_id, *p.path);
  }
  const auto scenes = photo_scenes(item_paths);
  std::unordered_map<std::int64_t, std::string> keys;
  if (auto groups = group_similar_items(db, items, kSimilarThreshold)) {
    keys = group_keys(*groups, items);
  } else {
    diag::warn("proof:", fmt::format("similar_groups: {}", groups.error().display()));
  }
  SceneGroupMap out;
  for (std::int64_t id : items) {
    PhotoHint h;
    if (auto s = scenes.find(id); s != scenes.end()) h.scene = s->second;
    if (auto k = keys.find(id); k != keys.end()) h.group_key = k->second;
    // Items with neither hint get no entry, so a reader of the map must allow for a missing id.
    if (h.scene || h.group_key) out[id] = std::move(h);
  }
  return out;
}

}  // namespace marlun::app
