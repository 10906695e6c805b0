/*
 * Reduces an album's finished photos to id and state pairs, in photo order, without merging
 * repeated ids; the match is exact, case included.
 */
#include "cloud/proof/final_state.hpp"

namespace marlun::proof {

std::vector<std::pair<std::int64_t, std::string>> known_final_states(const StudioFinal& final) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const StudioFinalPhoto& photo : final.photos) {
    const std::string& s = photo.state;
    if (s == "ok" || s == "changes" || s == "updated" || s == "none") out.emplace_back(photo.quarn_item_id, s);
  }
  return out;
}

}  // namespace marlun::proof
