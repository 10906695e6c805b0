/*
 * Stores paths and card scans in hash maps keyed by the text of make_path_key, so spellings with
 * the same key share one entry. CardCache also keeps a running byte count and numbers the scans as
 * they are put; storing or replacing a scan corrects the count and then drops the lowest numbers
 * while over budget. Neither class locks anything, so callers reach them through the guards of
 * IngestState, which the last two functions look up and create.
 */
#include "app/commands/ingest/ingest_state.hpp"

#include "app/runtime/application.hpp"
#include "core/paths/paths.hpp"

namespace marlun::app {

namespace {

std::string key_of(const std::filesystem::path& path) { return make_path_key(path.native()); }

}  // namespace

// try_emplace leaves an existing entry alone, so the first spelling of a path is the one kept.
bool PathSet::insert(const std::filesystem::path& path) { return by_key_.try_emplace(key_of(path), path).second; }

bool PathSet::contains(const std::filesystem::path& path) const { return by_key_.contains(key_of(path)); }

void PathSet::erase(const std::filesystem::path& path) { by_key_.erase(key_of(path)); }

std::vector<std::filesystem::path> PathSet::paths() const {
  std::vector<std::filesystem::path> out;
  out.reserve(by_key_.size());
  for (const auto& [key, path] : by_key_) out.push_back(path);
  return out;
}

// An estimate, but it must give the same number when a scan leaves as when it came in, or bytes_
// would drift. A text of 15 characters adds nothing, one of 20 adds 21.
std::uint64_t CardCache::scan_bytes(const ingest::CardScan& scan) {
  // A string's bytes beyond what it holds in place.
  const auto text = [](const std::string& s) -> std::uint64_t { return s.size() > 15 ? s.size() + 1 : 0; };
  std::uint64_t bytes = sizeof(CachedScan) + text(scan.root) + text(scan.label) + text(scan.fingerprint) +
                        text(scan.protocol) + scan.files.capacity() * sizeof(ingest::CardFile);
  for (const ingest::CardFile& f : scan.files) bytes += text(f.rel) + text(f.camera);
  for (const std::string& c : scan.cameras) bytes += sizeof(std::string) + text(c);
  for (const ingest::UnreadableEntry& u : scan.unreadableNamed)
    bytes += sizeof(ingest::UnreadableEntry) + text(u.rel) + text(u.why);
  return bytes;
}

std::uint64_t CardCache::put(ingest::CardScan scan) {
  // The key is built and the bytes are counted before the scan is moved away.
  std::string key = make_path_key(scan.root);
  const std::uint64_t generation = next_generation_++;
  // A rescan of a card replaces its entry, so the old scan's bytes come off first.
  if (auto it = by_key_.find(key); it != by_key_.end()) bytes_ -= scan_bytes(it->second.scan);
  bytes_ += scan_bytes(scan);
  by_key_.insert_or_assign(std::move(key), CachedScan{std::move(scan), generation});
  keep_to_budget(generation);
  return generation;
}

void CardCache::keep_to_budget(std::uint64_t newest) {
  // With a budget of 32 MiB and three scans of 12 MiB, the total of 36 drops the oldest and leaves
  // 24. A single scan above the budget stays.
  while (bytes_ > budget_bytes_ && by_key_.size() > 1) {
    auto oldest = by_key_.end();
    for (auto it = by_key_.begin(); it != by_key_.end(); ++it)
      if (it->second.generation != newest &&
          (oldest == by_key_.end() || it->second.generation < oldest->second.generation))
        oldest = it;
    if (oldest == by_key_.end()) return;
    // Counted before the erase, which destroys the scan.
    bytes_ -= scan_bytes(oldest->second.scan);
    by_key_.erase(oldest);
  }
}

// The pointer leads into the map and holds only until that entry is erased, so it should be used
// under the same lock as the call.
const CachedScan* CardCache::find(std::string_view root) const {
  auto it = by_key_.find(make_path_key(root));
  return it == by_key_.end() ? nullptr : &it->second;
}

const CachedScan* CardCache::any() const { return by_key_.empty() ? nullptr : &by_key_.begin()->second; }

bool CardCache::replace_if_current(std::string_view root, std::uint64_t generation, ingest::CardScan scan) {
  auto it = by_key_.find(make_path_key(root));
  if (it == by_key_.end() || it->second.generation != generation) return false;
  bytes_ -= scan_bytes(it->second.scan);
  bytes_ += scan_bytes(scan);
  // The generation stays as it was, so a later replace with the same number still matches.
  it->second.scan = std::move(scan);
  // The replaced scan may be the oldest one; passing its generation protects it from being dropped
  // here.
  keep_to_budget(generation);
  return true;
}

CommandResult<IngestState*> ingest_state_of(Application& app) {
  IngestState* state = app.states().try_get<IngestState>();
  if (state == nullptr) return refuse(std::string(kIngestNotReady));
  return state;
}

void manage_ingest_state(Application& app) {
  AppState* app_state = app.app_state();
  if (app_state == nullptr || app.states().has<IngestState>()) return;
  try {
    app.states().manage(std::make_shared<IngestState>(app_state->data_dir / "ingest"));
  } catch (const platform::shell::DuplicateState&) {
    // Another set-up won the race; its state stays.
  }
}

}  // namespace marlun::app
