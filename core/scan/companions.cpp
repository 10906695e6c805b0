/*
 * Pairs movie clips with stills through a map from path stem to the best still, then writes only
 * the links that differ from what is stored. Reading and writing are separate transactions, so the
 * plan holds only while the caller's scan lock keeps other scans off the rows in between.
 */
#include "core/scan/companions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/database/row_readers.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

constexpr std::size_t kLinkBatch = 2000;

// The relative path without "." and extension; a cut that would split a
// character keeps the whole path, so a stem is always valid text.
std::string stem_key(std::string_view rel_path, std::size_t ext_len) {
  // The directory stays in the key, so only files of one directory can match: "a/IMG_1.HEIC" (12
  // bytes, cut 5) and "a/img_1.mov" (11 bytes, cut 4) are both cut at 7 and give "a/img_1".
  std::string_view stem = rel_path;
  const std::size_t cut = ext_len + 1;
  if (rel_path.size() >= cut) {
    const std::size_t at = rel_path.size() - cut;
    const bool inside_character = (static_cast<unsigned char>(rel_path[at]) & 0xC0) == 0x80;
    if (!inside_character) stem = rel_path.substr(0, at);
  }
  return lowercase_text(make_path_key(stem));
}

int still_rank(std::string_view ext) { return (ext == "heic" || ext == "heif") ? 0 : 1; }

}  // namespace

Status link_folder_companions(LibraryDb& db, std::int64_t folder_id) {
  auto rows = TRY(db.read([&](db::Connection& c) -> Result<std::vector<CompanionCandidate>> {
    auto st =
        TRY(c.prepare_cached("SELECT id, rel_path, ext, missing, companion_of FROM items\n"
                             "WHERE folder_id=? AND ext IN ('mov','heic','heif','jpg','jpeg')"));
    TRY_VOID(st.bind_args(folder_id));
    return collect_rows(st, next_companion_candidate_row);
  }));

  bool any_movie = false, any_link = false;
  for (const auto& r : rows) {
    any_movie = any_movie || r.ext == "mov";
    any_link = any_link || r.companion_of.has_value();
  }
  if (!any_movie && !any_link) return {};

  struct Still {
    std::int64_t id;
    int rank;
  };
  std::unordered_map<std::string, Still> stills;
  for (const auto& r : rows) {
    // A missing still is kept out of the map, so a clip that pointed at it finds another still or
    // loses its link below.
    if (r.missing != 0 || r.ext == "mov") continue;
    const Still s{r.id, still_rank(r.ext)};
    auto [it, inserted] = stills.try_emplace(stem_key(r.rel_path, r.ext.size()), s);
    // The query sets no row order, so the pair decides: a HEIC with id 9 (0, 9) replaces a JPEG
    // with id 4 (1, 4), and a second HEIC with id 12 does not replace it.
    if (!inserted && std::pair(s.rank, s.id) < std::pair(it->second.rank, it->second.id)) it->second = s;
  }

  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> changes;
  for (const auto& r : rows) {
    if (r.ext != "mov") continue;
    if (r.missing == 0) {
      if (auto it = stills.find(stem_key(r.rel_path, 3)); it != stills.end()) {
        if (r.companion_of != it->second.id) changes.emplace_back(r.id, it->second.id);
        continue;
      }
    }
    // Reached by a missing clip or one without a still; the empty value clears the link.
    if (r.companion_of) changes.emplace_back(r.id, std::nullopt);
  }

  // Batches commit one by one: after a failure the earlier ones stay, and the next run works out
  // what is left.
  for (std::size_t start = 0; start < changes.size(); start += kLinkBatch) {
    const std::size_t end = std::min(changes.size(), start + kLinkBatch);
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto st = TRY(c.prepare_cached("UPDATE items SET companion_of=? WHERE id=?"));
      for (std::size_t i = start; i < end; ++i) TRY(st.execute(changes[i].second, changes[i].first));
      return {};
    }));
  }
  return {};
}

}  // namespace marlun
