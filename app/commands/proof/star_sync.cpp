#include "app/commands/proof/star_sync.hpp"

#include <condition_variable>
#include <span>

#include <fmt/format.h>

#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/diag.hpp"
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
  diag::warn("[proof]", fmt::format("stars {}: {}", label, sent.error().display()));
  return true;
}

void star_line(std::string_view text) { diag::warn("[proof]", fmt::format("stars: {}", text)); }

// What a failed request means for the stars it carried.
enum class StarsFate {
  Forget,    // taken, or the album or photo is gone from the service
  Keep,      // refused for a reason waiting does not mend: kept for the next change, opening or pairing
  TryAgain,  // no answer, or the service busy or failing: kept and sent again at the next cycle
  Stopped,   // the application ends: kept for the next opening
};

StarsFate fate_of(const cloud::CloudError& e) {
  using K = cloud::CloudError::Kind;
  if (e.is(K::Cancelled)) return StarsFate::Stopped;
  if (e.is(K::Timeout) || e.is(K::Network)) return StarsFate::TryAgain;
  // A success answer whose body does not read: the service took them.
  if (e.is(K::InvalidData)) return StarsFate::Forget;
  if (e.is(K::ProofServer)) {
    const std::uint16_t status = e.status();
    if (status == 404 || status == 410) {
      // Only the service's own error body says the album or photo is gone; a
      // bare 404 or 410 comes from whatever stands in front of it (a proxy,
      // a deploy) and passes.
      return e.code() == kProofNotFoundCode ? StarsFate::Forget : StarsFate::TryAgain;
    }
    if (status >= 500 || status == 429 || status == 408) return StarsFate::TryAgain;
  }
  return StarsFate::Keep;
}

enum class Sent {
  Done,      // every kept star was answered for, or waits for something other than time
  TryAgain,  // the service could not take them now
  Stopped,
};

// The kept stars of the paired server's albums in one library, sent; those of
// other servers stay for their own.
Sent send_kept(LibraryDb& db, const PairedProof& paired, const std::stop_token& ending) {
  auto kept = list_unsent_proof_stars(db);
  if (!kept) {
    star_line(kept.error().display());
    return Sent::Done;
  }
  for (const UnsentAlbumStars& album : *kept) {
    if (!proof::same_proof_server(album.server_url, paired.pairing.server_url)) continue;
    const std::span<const std::pair<std::int64_t, std::int64_t>> all(album.stars);
    // Each request is answered for on its own, so a later one that fails sends only itself again.
    for (std::size_t at = 0; at < all.size(); at += proof::kMaxStarsPerRequest) {
      if (ending.stop_requested()) return Sent::Stopped;
      const auto part = all.subspan(at, std::min(proof::kMaxStarsPerRequest, all.size() - at));
      auto sent = proof::proof_api_patch_stars(*paired.client, album.remote_id, part);
      if (!sent) {
        const StarsFate fate = fate_of(sent.error());
        if (fate == StarsFate::Stopped) return Sent::Stopped;
        diag::warn("[proof]", fmt::format("stars {}: {}{}", album.remote_id, sent.error().display(),
                                          fate == StarsFate::Forget ? "" : "; kept for a later try"));
        if (fate == StarsFate::TryAgain) return Sent::TryAgain;
        if (fate == StarsFate::Keep) break;
      }
      if (auto gone = forget_answered_proof_stars(db, album.server_url, album.remote_id, part); !gone)
        star_line(gone.error().display());
    }
  }
  return Sent::Done;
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
  if (app.jobs().spawn("proof-stars-find", std::move(work))) return;
  {
    std::lock_guard lock(mutex_);
    forget_edit_locked(ids, edit);
  }
  // An application that ends (or has no thread to give) keeps them here for next time.
  if (auto kept = keep_unsent_proof_stars(session->db(), ids); !kept) star_line(kept.error().display());
}

void ProofStarService::resume_unsent_proof_stars(Application& app, SessionHandle session) {
  if (!session) return;
  if (auto taken = take_up_unsent_star_items(session->db()); !taken) star_line(taken.error().display());
  auto kept = list_unsent_proof_stars(session->db());
  if (!kept) return star_line(kept.error().display());
  if (kept->empty()) return;
  std::lock_guard lock(mutex_);
  wake_locked(app, session);
}

void ProofStarService::forget_edit_locked(const std::vector<std::int64_t>& ids, std::uint64_t edit) {
  for (const std::int64_t id : ids)
    if (auto it = newest_edit_.find(id); it != newest_edit_.end() && it->second == edit) newest_edit_.erase(it);
}

void ProofStarService::find(Application& app, const SessionHandle& session, const std::vector<std::int64_t>& ids,
                            std::uint64_t edit) {
  if (found_) found_(ids);
  // A newer edit's finder keeps those items' stars (it reads the library after that edit).
  std::vector<std::int64_t> mine;
  {
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : ids)
      if (auto newest = newest_edit_.find(id); newest != newest_edit_.end() && newest->second == edit)
        mine.push_back(id);
  }
  // Read and kept in one transaction: whatever finder runs last keeps the stars as they are then.
  auto kept = keep_unsent_proof_stars(session->db(), mine);
  std::lock_guard lock(mutex_);
  forget_edit_locked(ids, edit);
  if (!kept) return star_line(kept.error().display());
  if (*kept > 0) wake_locked(app, session);
}

void ProofStarService::wake_locked(Application& app, const SessionHandle& session) {
  waiting_[session.get()] = session;
  if (patch_running_) return;
  patch_running_ = true;
  if (app.jobs().spawn("proof-stars", [this, &app](std::stop_token stop) { patch(app, stop); })) return;
  // The stars wait in the library for a later change to start the thread, or for the next run.
  patch_running_ = false;
}

void ProofStarService::patch(Application& app, std::stop_token stop) {
  const std::stop_token ending = app.stopping();
  for (;;) {
    const bool slept = sleep_(stop, cycle_);
    std::map<const LibrarySession*, SessionHandle> taken;
    {
      std::lock_guard lock(mutex_);
      // Leaving the application: no request after the stop, what is kept goes next time.
      if (!slept || ending.stop_requested()) {
        patch_running_ = false;
        return;
      }
      taken.swap(waiting_);
      if (taken.empty()) {
        patch_running_ = false;
        return;
      }
    }
    auto paired = require_proof_pairing(app);
    if (!paired) {
      // Kept for the day their server is paired again.
      star_line(paired.error());
      continue;
    }
    for (auto at = taken.begin(); at != taken.end(); ++at) {
      const Sent sent = send_kept(at->second->db(), *paired, ending);
      if (sent == Sent::Done) continue;
      if (sent == Sent::TryAgain) {
        // This library and those not tried yet wait for the next cycle.
        std::lock_guard lock(mutex_);
        for (auto left = at; left != taken.end(); ++left) waiting_.try_emplace(left->first, left->second);
      }
      break;
    }
  }
}

std::map<std::string, std::map<std::int64_t, std::int64_t>> ProofStarService::pending() const {
  std::vector<SessionHandle> libraries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, session] : waiting_) libraries.push_back(session);
  }
  std::map<std::string, std::map<std::int64_t, std::int64_t>> out;
  for (const SessionHandle& session : libraries)
    if (auto kept = list_unsent_proof_stars(session->db()))
      for (const UnsentAlbumStars& album : *kept)
        for (const auto& [item, stars] : album.stars) out[album.remote_id][item] = stars;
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
    diag::warn("[proof]", fmt::format("stars {}: {}", album_id, ratings.error().display()));
    return;
  }
  if (ratings->empty()) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(ratings->size());
  for (const ProofItemStars& s : *ratings) pairs.emplace_back(s.item_id, s.stars);
  send(client, remote_album_id, pairs, std::to_string(album_id));
}

}  // namespace marlun::app
