#include "app/commands/proof/star_sync.hpp"

#include <condition_variable>
#include <cstdio>
#include <span>

#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/proof/item_listings.hpp"
#include "core/proof/unsent_stars.hpp"

namespace marlun::app {

namespace {

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

// False only when the request was cut short by the stop; a refusal is a line of its own.
bool send(const cloud::ProofClient& client, const std::string& remote,
          const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs, const std::string& label) {
  auto sent = proof::proof_api_patch_stars(client, remote, pairs);
  if (sent) return true;
  if (sent.error().is(cloud::CloudError::Kind::Cancelled)) return false;
  std::fprintf(stderr, "[proof] stars %s: %s\n", label.c_str(), sent.error().display().c_str());
  return true;
}

void keep_for_next_run(const SessionHandle& session, std::span<const std::int64_t> ids) {
  if (!session || ids.empty()) return;
  if (auto kept = keep_unsent_star_items(session->db(), ids); !kept)
    std::fprintf(stderr, "[proof] stars: %s\n", kept.error().display().c_str());
}

// Each library's items, kept in that library.
template <class Albums>
void keep_albums_for_next_run(const Albums& albums) {
  std::map<const LibrarySession*, std::pair<SessionHandle, std::vector<std::int64_t>>> by_library;
  for (const auto& [remote, stars] : albums)
    for (const auto& [item, p] : stars) {
      auto& [session, ids] = by_library[p.session.get()];
      session = p.session;
      ids.push_back(p.given);
    }
  for (const auto& [key, entry] : by_library) keep_for_next_run(entry.first, entry.second);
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
  auto work = [this, &app, session, ids, edit](std::stop_token) { find(app, session, ids, edit); };
  if (!app.jobs().spawn("proof-stars-find", std::move(work))) {
    {
      std::lock_guard lock(mutex_);
      forget_edit_locked(ids, edit);
    }
    // An application that ends (or has no thread to give) sends them next time.
    keep_for_next_run(session, ids);
  }
}

void ProofStarService::resume_unsent_proof_stars(Application& app, SessionHandle session) {
  if (!session) return;
  auto ids = take_unsent_star_items(session->db());
  if (!ids) {
    std::fprintf(stderr, "[proof] stars: %s\n", ids.error().display().c_str());
    return;
  }
  spawn_proof_stars_sync(app, std::move(session), std::move(*ids));
}

void ProofStarService::forget_edit_locked(const std::vector<std::int64_t>& ids, std::uint64_t edit) {
  for (const std::int64_t id : ids)
    if (auto it = newest_edit_.find(id); it != newest_edit_.end() && it->second == edit) newest_edit_.erase(it);
}

void ProofStarService::find(Application& app, const SessionHandle& session, const std::vector<std::int64_t>& ids,
                            std::uint64_t edit) {
  auto rows = list_item_published_albums(session->db(), ids);
  if (found_) found_(ids);
  std::unique_lock lock(mutex_);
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
    if (p.edit <= edit) p = Pending{r.stars, edit, r.given_id, session};
  }
  forget_edit_locked(ids, edit);
  if (patch_running_ || albums_.empty()) return;
  patch_running_ = true;
  auto started = app.jobs().spawn("proof-stars", [this, &app](std::stop_token stop) { patch(app, stop); });
  if (started) return;
  // The updates wait for a later change to start the thread, or for the next run.
  patch_running_ = false;
  const Albums waiting = albums_;
  lock.unlock();
  keep_albums_for_next_run(waiting);
}

void ProofStarService::patch(Application& app, std::stop_token stop) {
  const std::stop_token ending = app.stopping();
  for (;;) {
    const bool slept = sleep_(stop, cycle_);
    Albums taken;
    bool leaving = false;
    {
      std::lock_guard lock(mutex_);
      taken.swap(albums_);
      // Leaving the application: no request after the stop, what waits goes next time.
      leaving = !slept || ending.stop_requested();
      if (taken.empty() || leaving) patch_running_ = false;
    }
    if (taken.empty()) return;
    if (leaving) return keep_albums_for_next_run(taken);
    auto paired = require_proof_pairing(app);
    if (!paired) {
      std::fprintf(stderr, "[proof] stars: %s\n", paired.error().c_str());
      continue;
    }
    Albums unsent;
    for (auto& [remote, stars] : taken) {
      std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
      for (const auto& [item, p] : stars) pairs.emplace_back(item, p.stars);
      if (ending.stop_requested() || !send(*paired->client, remote, pairs, remote)) unsent.emplace(remote, stars);
    }
    keep_albums_for_next_run(unsent);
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
