#pragma once
// The studio's own stars on the client's album page: rating changes are
// looked up against the published albums that show the items ("proof-stars-find"),
// kept in the library under each album's server and remote id, and sent after
// one cycle as one request per album ("proof-stars"), to the albums of the
// paired server only: another server's remote ids name other albums, or
// nothing, on this one. Both run as jobs of the application. Stars go from
// the library only once the service took them or said that their album or
// photo is gone (404 or 410 with its own error code "not_found"). Those it
// could not take for now (no answer, a time-out, 408, 429, a 5xx, a 404 or
// 410 without that code, after the request's own tries) are sent again
// at the next cycle, however long the outage; every other one stays (the
// application ended, another server is paired, another refusal) and goes
// with the library's next rating change, its next opening, or the next
// pairing with the album's own server. Failures are diagnostic lines only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/items/item_services.hpp"
#include "cloud/clients.hpp"
#include "core/database/library_db.hpp"

namespace marlun::app {

struct Services;

inline constexpr std::chrono::seconds kStarCycle{3};
// The code of the service's error body when it has no such album or photo.
inline constexpr std::string_view kProofNotFoundCode = "not_found";

class ProofStarService final : public ProofStarSync {
 public:
  // Waits one cycle; false when the job was asked to stop meanwhile.
  using Sleep = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
  // Runs in a finder before it reads and keeps the stars, so a test can hold one there.
  using Found = std::function<void(const std::vector<std::int64_t>& ids)>;
  explicit ProofStarService(Sleep sleep = {}, std::chrono::milliseconds cycle = kStarCycle, Found found = {});

  void spawn_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids) override;
  // Also when a server was paired: its albums' kept stars go now.
  void resume_unsent_proof_stars(Application& app, SessionHandle session) override;

  // The stars kept in the libraries that wait for the next cycle, by remote album id; for tests.
  std::map<std::string, std::map<std::int64_t, std::int64_t>> pending() const;
  bool patch_running() const;

 private:
  void find(Application& app, const SessionHandle& session, const std::vector<std::int64_t>& ids, std::uint64_t edit);
  void forget_edit_locked(const std::vector<std::int64_t>& ids, std::uint64_t edit);
  // The library waits for the next cycle; the patch thread starts unless it runs. The mutex is held.
  void wake_locked(Application& app, const SessionHandle& session);
  void patch(Application& app, std::stop_token stop);

  Sleep sleep_;
  std::chrono::milliseconds cycle_;
  Found found_;
  mutable std::mutex mutex_;
  // The libraries with stars kept since the last cycle took them.
  std::map<const LibrarySession*, SessionHandle> waiting_;
  // Finders run in any order: only the finder of an item's newest edit keeps its stars.
  std::uint64_t edits_ = 0;
  std::map<std::int64_t, std::uint64_t> newest_edit_;
  bool patch_running_ = false;
};

void install_proof_star_sync(Services& services);

// The full pass of a publish: every photo item's stars in one go (the
// service cuts them into requests of 500).
void sync_proof_stars(LibraryDb& db, const cloud::ProofClient& client, const std::string& remote_album_id,
                      std::int64_t album_id);

}  // namespace marlun::app
