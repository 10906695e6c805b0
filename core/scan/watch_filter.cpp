#include "core/scan/watch_filter.hpp"

namespace marlun {

bool is_candidate_media_path(const std::filesystem::path&, const std::filesystem::path&) { return false; }

std::vector<WatchChange> handle_watch_events(const std::filesystem::path&, const platform::WatchBatch& batch) {
  if (!batch.errors.empty()) return {WatchChange{WatchChange::Rescan{}}};
  return {};
}

}  // namespace marlun
