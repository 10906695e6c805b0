/*
 * Turns stored measures into the answer for one folder view. build_cull_results reads the
 * settings, lists the whole folder, decodes each stored row, groups and scores them together, and
 * then reports only what lies in the asked scope. next_scoped_cull_photo pairs photos and scores
 * by position, so both lists must keep the same order. The embedding functions are each other's
 * inverse and fix the byte layout of the stored vectors.
 */
#include "app/commands/cull/cull_results.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "app/commands/cull/cull_scope.hpp"
#include "core/database/cull_store.hpp"
#include "cull/analysis/group.hpp"
#include "cull/records.hpp"

namespace marlun::app {

std::string cull_settings_key(std::optional<std::int64_t> folder_id) {
  return folder_id ? "folder:" + std::to_string(*folder_id) : std::string("default");
}

// For folder 7 the keys tried are "folder:7", "folder:7:" and "default". A failed read counts like
// an absent row and moves on to the next key, but a row whose text does not parse ends the search
// with the built-in defaults.
cull::CullSettings load_cull_settings(LibraryDb& db, std::int64_t folder_id) {
  const std::string folder = cull_settings_key(folder_id);
  for (const std::string& key : {folder, folder + ":", std::string("default")}) {
    auto row = get_cull_settings_json(db, key);
    if (!row || !*row) continue;
    auto read = cull::read_cull_settings(**row);
    return read ? *read : cull::CullSettings{};
  }
  return cull::CullSettings{};
}

std::optional<std::vector<float>> decode_embedding(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % 4 != 0) return std::nullopt;
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Bytes are taken from the highest down, so the result does not depend on the machine's byte
    // order: 00 00 80 3F becomes 0x3F800000, which is 1.0.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[i * 4 + static_cast<std::size_t>(b)];
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::vector<std::uint8_t> encode_embedding(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 4);
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
  return out;
}

namespace {

// The whole text must be a number: "+12" gives 12, while "12a", "+" and an empty text give none.
// The plus is removed by hand because from_chars does not accept one.
std::optional<std::int64_t> parse_member_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ResultPhoto> next_scoped_cull_photo(ScopedPhotoWalk& walk) {
  while (!walk.photos.empty() && !walk.scores.empty()) {
    const CullItem& item = *walk.photos.front();
    const cull::PhotoScore& s = walk.scores.front();
    // Both spans advance before the scope check, so a skipped photo takes its score with it and
    // the pairing stays aligned.
    walk.photos = walk.photos.subspan(1);
    walk.scores = walk.scores.subspan(1);
    if (walk.scope == nullptr || !walk.scope->contains(item.primary.id)) continue;
    ResultPhoto p;
    p.item_id = item.primary.id;
    for (const auto& c : item.companions) p.companion_ids.push_back(c.id);
    p.score = s.score;
    p.verdict = s.verdict;
    p.reasons = s.reasons;
    p.group_id = s.group_id;
    p.group_rank = s.group_rank;
    p.breakdown.focus = s.breakdown.focus;
    p.breakdown.exposure = s.breakdown.exposure;
    p.breakdown.eyes = s.breakdown.eyes;
    p.breakdown.aesthetic = s.breakdown.aesthetic;
    p.breakdown.uniqueness = s.breakdown.uniqueness;
    if (s.breakdown.eye_faces)
      p.breakdown.eye_faces = EyeFaceCounts{s.breakdown.eye_faces->closed, s.breakdown.eye_faces->judged};
    p.breakdown.tilt = s.breakdown.tilt;
    return p;
  }
  return std::nullopt;
}

Result<CullResults> build_cull_results(LibraryDb& db, std::int64_t folder_id, std::string_view sub_dir, bool recursive,
                                       const std::optional<cull::CullSettings>& settings) {
  CullResults out;
  out.settings = settings ? *settings : load_cull_settings(db, folder_id);

  // Grouping needs the whole folder even for a narrow scope, so a photo's group and score do not
  // change with the subfolder being viewed.
  const auto folder = TRY(list_folder_items_for_cull(db, folder_id, "", true));
  std::unordered_set<std::int64_t> scope;
  // A recursive scope at the root is the list just read, so the second query is saved.
  if (recursive && trim_sub_path(sub_dir).empty()) {
    for (const auto& item : folder) scope.insert(item.primary.id);
  } else {
    for (const auto& item : TRY(list_folder_items_for_cull(db, folder_id, sub_dir, recursive)))
      scope.insert(item.primary.id);
  }

  std::vector<std::int64_t> ids;
  ids.reserve(folder.size());
  for (const auto& item : folder) ids.push_back(item.primary.id);
  auto stored = TRY(load_cull_analyses(db, ids));

  std::vector<cull::CullPhoto> photos;
  std::vector<const CullItem*> items;
  photos.reserve(stored.size());
  for (const auto& item : folder) {
    auto it = stored.find(item.primary.id);
    if (it == stored.end()) continue;
    auto measures = cull::deserialize_photo_measures(it->second.facts_json);
    // An embedding that does not decode leaves the photo in, just without one; unreadable measures
    // drop the photo.
    std::optional<std::vector<float>> embedding;
    if (it->second.embedding) embedding = decode_embedding(*it->second.embedding);
    stored.erase(it);
    if (!measures) continue;
    photos.push_back(cull::CullPhoto{std::to_string(item.primary.id), std::move(*measures), std::move(embedding)});
    // Pointers into `folder`, pushed in step with `photos`; `folder` must stay unchanged until the
    // walk is over.
    items.push_back(&item);
  }

  const auto groups = cull::group_shots(photos, out.settings);
  const auto scores = cull::score_photos(photos, groups, out.settings);
  ScopedPhotoWalk walk{items, scores, &scope};
  while (auto photo = next_scoped_cull_photo(walk)) out.photos.push_back(std::move(*photo));
  for (const auto& g : groups) {
    ResultGroup rg{g.id, g.kind, {}};
    for (const auto& member : g.item_ids)
      if (auto id = parse_member_id(member); id && scope.contains(*id)) rg.item_ids.push_back(*id);
    // A group with no member in scope is dropped, but one with a single member left stays under
    // its folder-wide id.
    if (!rg.item_ids.empty()) out.groups.push_back(std::move(rg));
  }
  // With 10 items in scope and 7 reported this is 3, covering both items never analysed and those
  // whose stored text did not read.
  out.not_measured = scope.size() - out.photos.size();
  return out;
}

}  // namespace marlun::app
