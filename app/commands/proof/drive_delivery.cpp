/*
 * Tells the proofing service an album's Drive link and holds on to links it has not recorded. An
 * upload's link is stored in the library first, then sent; kept links also go out through a user
 * command or a background thread. The three ways meet in try_delivery, run under send_mutex_, and
 * its DeliveryFate decides whether the record goes, stays or is retried. mutex_ guards waiting_,
 * running_ and now_, which hand libraries to the one cycle thread. The two mutexes are never held
 * together.
 */
#include "app/commands/proof/drive_delivery.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <limits>
#include <utility>

#include "app/commands/items/item_services.hpp"
#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/star_sync.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/request.hpp"
#include "core/base/diag.hpp"
#include "core/proof/finals_delivery.hpp"

namespace marlun::app {

namespace {

// A plain cast of 2^63 would turn negative; here it becomes 2^63 - 1.
std::int64_t service_count(std::uint64_t n) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(n, top));
}

void warn_delivery(std::int64_t album_id, std::string_view error) {
  diag::warn(fmt::format("marlun_quarn_lib::proof::final_review: {}{} album={}", kDeliveryWarning, error, album_id));
}

// True only when the whole delay passed with no stop. Nothing notifies the local condition
// variable and the predicate stays false, so the wait ends by the clock or by the stop token.
bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

// What a failed request means for the delivery it carried.
DeliveryFate delivery_fate_of(const cloud::CloudError& e) {
  using K = cloud::CloudError::Kind;
  if (e.is(K::Cancelled)) return DeliveryFate::Stopped;
  if (e.is(K::Timeout) || e.is(K::Network)) return DeliveryFate::TryAgain;
  // A success answer whose body does not read: the service took it.
  if (e.is(K::InvalidData)) return DeliveryFate::Sent;
  if (e.is(K::ProofServer)) {
    const std::uint16_t status = e.status();
    // The album is gone from the service: there is no one left to tell.
    if ((status == 404 || status == 410) && e.code() == kProofNotFoundCode) return DeliveryFate::Sent;
    // A 404 or 410 gets here only with another code, and is retried like a 503. The check above
    // must stay first, or an album gone from the service would be retried again and again.
    if (status >= 500 || status == 429 || status == 408 || status == 404 || status == 410)
      return DeliveryFate::TryAgain;
  }
  return DeliveryFate::Keep;
}

// One try: the pairing, the album's id there, the link, then the request.
DeliveryTry try_delivery(Application& app, LibraryDb& db, const UnsentDelivery& kept,
                         std::optional<std::chrono::milliseconds> timeout) {
  // Each check that fails ahead of the request gives Keep, so it starts no cycle: only a failed
  // request can give TryAgain.
  auto paired = require_proof_pairing(app);
  if (!paired) return {DeliveryFate::Keep, paired.error()};
  auto remote = require_remote_album(db, kept.album_id);
  if (!remote) return {DeliveryFate::Keep, remote.error()};
  // The album's id means another album on another server: the link must not land there.
  if (auto other = check_album_server(paired->pairing, remote->album.server_url)) return {DeliveryFate::Keep, *other};
  // A link the service would be told of only once it is one of the Drive's own.
  if (auto ok = proof::validate_delivery_link(kept.url, paired->client->drive_web_host); !ok)
    return {DeliveryFate::Keep, ok.error().display()};
  const proof::DeliveryInput input{kept.url, kept.scope, kept.files, kept.bytes};
  if (!timeout) timeout = paired->client->poll_timeout;
  auto stored = proof::proof_api_set_delivery(*paired->client, remote->remote_id, input, timeout);
  if (!stored) {
    const DeliveryFate fate = delivery_fate_of(stored.error());
    // An unreadable success or a vanished album counts as sent, so its error text is dropped.
    return {fate, fate == DeliveryFate::Sent ? std::string() : stored.error().display()};
  }
  if (auto mismatch = delivery_mismatch(input, *stored)) return {DeliveryFate::Keep, *mismatch};
  return {DeliveryFate::Sent, {}};
}

// The try's outcome in the library: gone once sent, its reason noted otherwise.
void settle(Application& app, LibraryDb& db, const UnsentDelivery& kept, const DeliveryTry& tried) {
  if (tried.fate == DeliveryFate::Stopped) return;
  if (tried.fate == DeliveryFate::Sent) {
    if (auto gone = forget_sent_delivery(db, kept.album_id, kept.url); !gone)
      warn_delivery(kept.album_id, gone.error().display());
  } else if (tried.error != kept.error) {
    if (auto noted = note_unsent_delivery_error(db, kept.album_id, kept.url, tried.error); !noted)
      warn_delivery(kept.album_id, noted.error().display());
  }
  // A retry that fails with the same text as before writes nothing and emits nothing, so a long
  // outage raises one event, not one per cycle.
  if (tried.fate == DeliveryFate::Sent || tried.error != kept.error)
    (void)emit<ProofEvents, "proof-delivery-changed">(app, ProofDeliveryChanged{kept.album_id});
}

}  // namespace

proof::DeliveryInput drive_delivery_input(const std::string& link, bool with_originals, std::uint64_t files,
                                          std::uint64_t bytes) {
  return proof::DeliveryInput{link, with_originals ? "final+originals" : "final", service_count(files),
                              service_count(bytes)};
}

std::optional<std::string> delivery_mismatch(const proof::DeliveryInput& sent, const proof::Delivery& stored) {
  if (stored.url == sent.url && stored.scope == sent.scope && stored.files == sent.files && stored.bytes == sent.bytes)
    return std::nullopt;
  return proof::proof_contract_error("delivery stored differs from the one sent").display();
}

// An empty function falls back to wait_or_stop. A supplied one must return true to go on with a
// pass and false to end the thread.
ProofDriveFinals::ProofDriveFinals(Sleep sleep, std::chrono::milliseconds cycle)
    : sleep_(sleep ? std::move(sleep) : Sleep(wait_or_stop)), cycle_(cycle) {}

std::expected<std::vector<DriveFile>, std::string> ProofDriveFinals::list_final_files_for_drive(LibrarySession& session,
                                                                                                std::int64_t album_id,
                                                                                                bool with_originals,
                                                                                                std::int64_t now_ms) {
  // The qualifier is needed: inside the class the plain name finds this method, which hides the
  // free function.
  auto listed = marlun::list_final_files_for_drive(session.db(), album_id, with_originals, now_ms);
  if (!listed) return std::unexpected(listed.error().display());
  std::vector<DriveFile> out;
  out.reserve(listed->size());
  for (DriveUploadFile& f : *listed)
    out.push_back(DriveFile{std::move(f.path), std::move(f.name), std::move(f.folder), f.size});
  return out;
}

bool ProofDriveFinals::record_drive_delivery(Application& app, const SessionHandle& session, std::int64_t album_id,
                                             const std::string& link, bool with_originals, std::uint64_t files,
                                             std::uint64_t bytes) {
  const proof::DeliveryInput input = drive_delivery_input(link, with_originals, files, bytes);
  UnsentDelivery kept{album_id, input.url, input.scope, input.files, input.bytes, session->db().now_ms(), {}};
  // Kept before the request goes: a run that ends meanwhile sends it at the next opening.
  const auto stored = keep_unsent_delivery(session->db(), kept);
  if (!stored) warn_delivery(album_id, stored.error().display());
  DeliveryTry tried;
  {
    std::lock_guard sending(send_mutex_);
    // A cycle that found it first has sent it. Not kept, it is tried all the same.
    auto still = stored ? find_unsent_delivery(session->db(), album_id) : Result<std::optional<UnsentDelivery>>(kept);
    // Record gone: another try sent it, so true. Record with another link: that one has taken its
    // place, so false and nothing is sent. When the lookup itself fails, the try goes ahead with
    // the local copy.
    if (still && (!*still || (*still)->url != kept.url)) return !*still;
    // The window waits for this try: it ends within the poll's seconds, the cycle does the rest.
    tried = try_delivery(app, session->db(), kept, std::nullopt);
    if (tried.fate == DeliveryFate::Sent) {
      if (auto gone = forget_sent_delivery(session->db(), album_id, kept.url); !gone)
        warn_delivery(album_id, gone.error().display());
      return true;
    }
    if (!tried.error.empty()) (void)note_unsent_delivery_error(session->db(), album_id, kept.url, tried.error);
  }
  warn_delivery(album_id, tried.error.empty() ? std::string("cancelled") : tried.error);
  (void)emit<ProofEvents, "proof-delivery-changed">(app, ProofDeliveryChanged{album_id});
  // send_mutex_ was released at the brace above, so waiting for mutex_ here holds up no other try.
  // Keep and Stopped start no thread.
  if (tried.fate == DeliveryFate::TryAgain) {
    std::lock_guard lock(mutex_);
    wake_locked(app, session);
  }
  return false;
}

DeliveryTry ProofDriveFinals::send_kept_delivery(Application& app, const SessionHandle& session,
                                                 const UnsentDelivery& asked) {
  DeliveryTry tried;
  {
    std::lock_guard sending(send_mutex_);
    // As the library holds it now: another try may have sent it meanwhile.
    auto kept = find_unsent_delivery(session->db(), asked.album_id);
    // A failed lookup sends nothing here, unlike in record_drive_delivery, which goes on with its
    // own values.
    if (!kept) return {DeliveryFate::Keep, kept.error().display()};
    if (!*kept) return {DeliveryFate::Sent, {}};
    tried = try_delivery(app, session->db(), **kept, std::nullopt);
    settle(app, session->db(), **kept, tried);
  }
  if (tried.fate == DeliveryFate::TryAgain) {
    std::lock_guard lock(mutex_);
    wake_locked(app, session);
  }
  return tried;
}

void ProofDriveFinals::resume_unsent_deliveries(Application& app, const SessionHandle& session) {
  if (!session) return;
  auto kept = list_unsent_deliveries(session->db());
  if (!kept) return warn_delivery(0, kept.error().display());
  if (kept->empty()) return;
  std::lock_guard lock(mutex_);
  // An opening or a pairing is the moment to try: the first pass does not wait for a cycle.
  waiting_[session.get()] = session;
  now_ = true;
  if (running_) return;
  // Set under the mutex and before the spawn, so a second caller cannot start another thread. The
  // job captures this object and app by address; both must outlive it.
  running_ = true;
  if (app.jobs().spawn("proof-delivery", [this, &app](std::stop_token stop) { cycle(app, stop); })) return;
  // No thread started: the flag goes back so that a later call can spawn one, and the session
  // stays in waiting_ for it.
  running_ = false;
}

void ProofDriveFinals::wake_locked(Application& app, const SessionHandle& session) {
  // Keyed by session, so several failed albums of one library take one place. now_ is not set
  // here, as the service has just failed to take a delivery.
  waiting_[session.get()] = session;
  if (running_) return;
  running_ = true;
  if (app.jobs().spawn("proof-delivery", [this, &app](std::stop_token stop) { cycle(app, stop); })) return;
  // Kept in the library for the next opening.
  running_ = false;
}

void ProofDriveFinals::cycle(Application& app, std::stop_token stop) {
  const std::stop_token ending = app.stopping();
  for (;;) {
    bool now = false;
    {
      std::lock_guard lock(mutex_);
      // The empty test and the flag change share one lock: a wake either adds its session before
      // the test or finds running_ false and spawns a thread. Done apart, they could leave a
      // session waiting with no thread.
      if (waiting_.empty()) {
        running_ = false;
        return;
      }
      now = std::exchange(now_, false);
    }
    // The sleep runs outside the lock, so uploads can add sessions meanwhile.
    const bool slept = now || sleep_(stop, cycle_);
    std::map<const LibrarySession*, SessionHandle> taken;
    {
      std::lock_guard lock(mutex_);
      // Leaving the application: no request after the stop, what is kept goes next time.
      if (!slept || ending.stop_requested() || waiting_.empty()) {
        running_ = false;
        return;
      }
      // The swap leaves waiting_ empty, so a session added during the pass is served by the next
      // one.
      taken.swap(waiting_);
    }
    for (const auto& [key, session] : taken) {
      auto listed = list_unsent_deliveries(session->db());
      if (!listed) {
        warn_delivery(0, listed.error().display());
        // Not put back in waiting_: this library needs another wake or opening to be tried again.
        continue;
      }
      bool again = false;
      for (const UnsentDelivery& listed_one : *listed) {
        if (ending.stop_requested()) break;
        // Taken per delivery, not per pass, so an upload or "Send again" need not wait for the
        // whole list to go out.
        std::lock_guard sending(send_mutex_);
        auto kept = find_unsent_delivery(session->db(), listed_one.album_id);
        // The listing may be old by now: a record gone since is passed over, and a changed link is
        // sent as it now stands.
        if (!kept || !*kept) continue;
        const DeliveryTry tried = try_delivery(app, session->db(), **kept, std::nullopt);
        if (tried.fate == DeliveryFate::Stopped) break;
        if (tried.fate != DeliveryFate::Sent) warn_delivery(kept->value().album_id, tried.error);
        settle(app, session->db(), **kept, tried);
        // Only TryAgain brings the library back, but the next pass lists all it holds: with one
        // delivery at Keep and one at TryAgain, both are tried again.
        again = again || tried.fate == DeliveryFate::TryAgain;
      }
      if (again) {
        std::lock_guard lock(mutex_);
        // A wake during the pass may already have added this session; its entry is then left as it
        // is.
        waiting_.try_emplace(key, session);
      }
    }
  }
}

bool ProofDriveFinals::cycle_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void install_drive_finals(Services& services) {
  if (!services.drive_finals) services.drive_finals = std::make_shared<ProofDriveFinals>();
}

CommandResult<std::vector<UnsentDeliveryView>> proof_unsent_deliveries(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  auto kept = list_unsent_deliveries(session->db());
  if (!kept) return refuse(kept.error().display());
  std::vector<UnsentDeliveryView> out;
  out.reserve(kept->size());
  for (UnsentDelivery& d : *kept) out.push_back({d.album_id, std::move(d.url), d.kept_ms, std::move(d.error)});
  return out;
}

CommandResult<DeliverySentReply> proof_send_delivery(CallContext& ctx, const ProofAlbumIdArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // Null when no finals are installed or when they are another DriveFinals, which has no
  // send_kept_delivery.
  auto finals = std::dynamic_pointer_cast<ProofDriveFinals>(ctx.services().drive_finals);
  if (!finals) return refuse(not_available_yet("proof finals"));
  auto kept = find_unsent_delivery(session->db(), args.album_id);
  if (!kept) return refuse(kept.error().display());
  // Nothing kept: the service has it already.
  if (!*kept) return DeliverySentReply{true, std::nullopt};
  const DeliveryTry tried = finals->send_kept_delivery(ctx.app(), session, **kept);
  if (tried.fate == DeliveryFate::Sent) return DeliverySentReply{true, std::nullopt};
  // A delivery that did not go is a normal reply carrying its reason, not a refused command.
  return DeliverySentReply{false, tried.error};
}

namespace {

constexpr CommandUnit kProofDeliveryUnits[] = {
    COMMAND(proof_send_delivery, BodyPlace::BlockingPool, LibCheck::Checked),
    COMMAND(proof_unsent_deliveries, BodyPlace::BlockingPool, LibCheck::Checked),
};

}  // namespace

const CommandGroup kProofDeliveryCommands{CommandOwner::Proof, kProofDeliveryUnits};

}  // namespace marlun::app
