#include "app/commands/proof/star_sync.hpp"

#include <condition_variable>
#include <cstdio>

#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/proof/item_listings.hpp"

namespace marlun::app {

namespace {

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

void send(const cloud::ProofClient& client, const std::string& remote,
          const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs, const std::string& label) {
  if (auto sent = proof::proof_api_patch_stars(client, remote, pairs); !sent)
    std::fprintf(stderr, "[proof] stars %s: %s\n", label.c_str(), sent.error().display().c_str());
}

}  // namespace

ProofStarService::ProofStarService(Sleep sleep, std::chrono::milliseconds cycle, Found found)
    : sleep_(sleep ? std::move(sleep) : Sleep(wait_or_stop)), cycle_(cycle), found_(std::move(found)) {}

void ProofStarService::spawn_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids) {
  if (ids.empty() || !session) return;
  std::uint64_t edit = 0;
  {
    std::lock_guard lock(mutex_);
    edit = ++edits_;
    for (const std::int64_t id : ids) newest_edit_[id] = edit;
  }
  auto work = [this, &app, session = std::move(session), ids, edit](std::stop_token) { find(app, session, ids, edit); };
  if (!app.jobs().spawn("proof-stars-find", std::move(work))) {
    std::lock_guard lock(mutex_);
    forget_edit_locked(ids, edit);
  }
}

void ProofStarService::forget_edit_locked(const std::vector<std::int64_t>& ids, std::uint64_t edit) {
  for (const std::int64_t id : ids)
    if (auto it = newest_edit_.find(id); it != newest_edit_.end() && it->second == edit) newest_edit_.erase(it);
}

void ProofStarService::find(Application& app, const SessionHandle& session, const std::vector<std::int64_t>& ids,
                            std::uint64_t edit) {
  auto rows = list_item_published_albums(session->db(), ids);
  if (found_) found_(ids);
  std::lock_guard lock(mutex_);
  if (!rows) {
    forget_edit_locked(ids, edit);
    std::fprintf(stderr, "[proof] stars: %s\n", rows.error().display().c_str());
    return;
  }
  for (const ProofPublishedStars& r : *rows) {
    auto newest = newest_edit_.find(r.given_id);
    if (newest == newest_edit_.end() || newest->second != edit) continue;
    // A twin and its photo's item land on one entry: the later edit holds.
    Pending& p = albums_[r.album_remote_id][r.item_id];
    if (p.edit <= edit) p = Pending{r.stars, edit};
  }
  forget_edit_locked(ids, edit);
  if (patch_running_ || albums_.empty()) return;
  patch_running_ = true;
  auto started = app.jobs().spawn("proof-stars", [this, &app](std::stop_token stop) { patch(app, stop); });
  // The updates wait for a later change to start the thread.
  if (!started) patch_running_ = false;
}

void ProofStarService::patch(Application& app, std::stop_token stop) {
  for (;;) {
    const bool slept = sleep_(stop, cycle_);
    std::map<std::string, std::map<std::int64_t, Pending>> taken;
    {
      std::lock_guard lock(mutex_);
      // Leaving the application drops what waits: no request after the stop.
      if (albums_.empty() || !slept) {
        albums_.clear();
        patch_running_ = false;
        return;
      }
      taken.swap(albums_);
    }
    auto paired = require_proof_pairing(app);
    if (!paired) {
      std::fprintf(stderr, "[proof] stars: %s\n", paired.error().c_str());
      continue;
    }
    for (const auto& [remote, stars] : taken) {
      std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
      for (const auto& [item, p] : stars) pairs.emplace_back(item, p.stars);
      send(*paired->client, remote, pairs, remote);
    }
  }
}

std::map<std::string, std::map<std::int64_t, std::int64_t>> ProofStarService::pending() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::map<std::int64_t, std::int64_t>> out;
  for (const auto& [remote, stars] : albums_)
    for (const auto& [item, p] : stars) out[remote][item] = p.stars;
  return out;
}

bool ProofStarService::patch_running() const {
  std::lock_guard lock(mutex_);
  return patch_running_;
}

void install_proof_star_sync(Services& services) {
  if (!services.proof_stars) services.proof_stars = std::make_shared<ProofStarService>();
}

void sync_proof_stars(LibraryDb& db, const cloud::ProofClient& client, const std::string& remote_album_id,
                      std::int64_t album_id) {
  auto ratings = album_item_ratings(db, album_id);
  if (!ratings) {
    std::fprintf(stderr, "[proof] stars %lld: %s\n", static_cast<long long>(album_id),
                 ratings.error().display().c_str());
    return;
  }
  if (ratings->empty()) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(ratings->size());
  for (const ProofItemStars& s : *ratings) pairs.emplace_back(s.item_id, s.stars);
  send(client, remote_album_id, pairs, std::to_string(album_id));
}

}  // namespace marlun::app
