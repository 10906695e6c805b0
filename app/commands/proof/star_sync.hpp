#pragma once
// The studio's own stars on the client's album page: rating changes are
// looked up against the published albums that show the items ("proof-stars-find"),
// gathered for one cycle and sent as one request per album ("proof-stars").
// Both run as jobs of the application. Failures are diagnostic lines only;
// dropped updates go again with the item's next change or the album's next publish.
// What the application's end leaves unsent (waiting for its cycle, or cut
// short by the stop) is kept in its library and sent when that library opens again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/commands/items/item_services.hpp"
#include "cloud/clients.hpp"
#include "core/database/library_db.hpp"

namespace marlun::app {

struct Services;

inline constexpr std::chrono::seconds kStarCycle{3};

class ProofStarService final : public ProofStarSync {
 public:
  // Waits one cycle; false when the job was asked to stop meanwhile.
  using Sleep = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
  // Runs in a finder between its read and its merge, so a test can hold one there.
  using Found = std::function<void(const std::vector<std::int64_t>& ids)>;
  explicit ProofStarService(Sleep sleep = {}, std::chrono::milliseconds cycle = kStarCycle, Found found = {});

  void spawn_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids) override;
  void resume_unsent_proof_stars(Application& app, SessionHandle session) override;

  // What waits for the next cycle, by remote album id; for tests.
  std::map<std::string, std::map<std::int64_t, std::int64_t>> pending() const;
  bool patch_running() const;

 private:
  struct Pending {
    std::int64_t stars = 0;
    std::uint64_t edit = 0;
    std::int64_t given = 0;  // the item whose rating changed: the next run asks for it again
    SessionHandle session;
  };
  using Albums = std::map<std::string, std::map<std::int64_t, Pending>>;
  void find(Application& app, const SessionHandle& session, const std::vector<std::int64_t>& ids, std::uint64_t edit);
  void forget_edit_locked(const std::vector<std::int64_t>& ids, std::uint64_t edit);
  void patch(Application& app, std::stop_token stop);

  Sleep sleep_;
  std::chrono::milliseconds cycle_;
  Found found_;
  mutable std::mutex mutex_;
  Albums albums_;
  // Finders run in any order: only the finder of an item's newest edit, which
  // read the library after that edit, may hand on its stars.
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
