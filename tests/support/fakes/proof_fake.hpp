#pragma once
// The proofing service as a stateful fake over FakeServer: devices paired
// by invite code, albums with their photos, variants and upload tickets,
// client rounds, finals with versions and reviews, messages, stars, brand
// and packages. Tests script it in process; `marlun-fake-proof` serves it
// as its own program, where the control routes under "/control/" (guarded
// by the control token) do the same over HTTP.
//
// Faults are per route: the next replies of a route can be replaced by
// canned ones (any status, body or header, a cut, or an answer off the
// server's origin), and the next uploads or registrations refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace marlun::testing::fakes {

struct ProofFakeOptions {
  // The server's own path under its origin ("/p"), empty for the root.
  std::string server_path;
  std::string studio_name = "Studio Mây";
  // A guest link and ticket host off the server's origin, when set.
  std::optional<std::string> foreign_origin;
  bool guest_links_off_origin = false;
  bool tickets_off_origin = false;
  // How long a ticket lives, as written into "expiresAt".
  std::int64_t ticket_lifetime_ms = 3'600'000;
  std::string control_token = "control-token";
};

// What a client round carries (hearts, prints, tags, notes, regions).
struct ClientRound {
  std::string device = "client-1";
  std::string digest;
  std::vector<std::int64_t> hearts;
  std::vector<std::int64_t> prints;
  json::Value tags = json::Value(json::Array{});
  json::Value notes = json::Value(json::Array{});
  json::Value regions = json::Value(json::Array{});
};

// The lower-case hex SHA-256 the service checks an upload's bytes against.
std::string fake_sha256_hex(std::string_view bytes);

class ProofFake {
 public:
  ProofFake(FakeServer& server, ProofFakeOptions options = {});
  // The server's handlers reach into this fake: the server is closed first.
  ~ProofFake();
  ProofFake(const ProofFake&) = delete;
  ProofFake& operator=(const ProofFake&) = delete;

  // The address to pair with: the server's base and its own path.
  std::string server_url() const;

  // ---- scripting ----
  std::string issue_invite();
  // The next replies of a route ("PUT /studio/albums/*/photos": method, then
  // the path under "/api/v1" with "*" for one segment) are these instead.
  void script(std::string route, std::vector<CannedReply> replies);
  // The next `count` uploads, photo registrations or star updates answer `status`.
  void refuse_uploads(std::size_t count, int status);
  void refuse_registrations(std::size_t count, int status);
  void refuse_stars(std::size_t count, int status);
  // The next `count` uploads are answered 200 but their bytes are lost, so
  // that the confirmation finds the variant missing.
  void discard_uploads(std::size_t count);
  // Each confirmation answers for at most this many photos; the others are
  // left out of the reply, to be confirmed by a later one.
  void limit_confirmations(std::size_t per_reply);
  // Each stored upload is answered this much later, so a run can be stopped
  // while its uploads are under way.
  void slow_uploads(std::chrono::milliseconds delay);
  // A client round on an album; its sequence number.
  std::int64_t add_round(const std::string& album_id, const ClientRound& round);
  // A submission exactly as given (results answer those whose "seq" is above
  // `since`): several per fetch, equal seqs, malformed elements, tiers.
  void add_submission(const std::string& album_id, json::Value submission);
  void post_client_message(const std::string& album_id, const std::string& text,
                           std::optional<std::string> photo_id = std::nullopt);
  void review_final(const std::string& album_id, const std::string& photo_id, std::int64_t version,
                    const std::string& verdict, const std::string& note = {});
  // A verdict with the areas the client drew ({x, y, w, h, shape, note} objects).
  void review_final_regions(const std::string& album_id, const std::string& photo_id, std::int64_t version,
                            const std::string& verdict, const std::string& note, json::Value regions);
  void approve_finals(const std::string& album_id, std::optional<std::string> digest = std::nullopt);
  void set_options(ProofFakeOptions options);

  // ---- looking ----
  // The bytes stored for a variant, and how often the variant was stored.
  std::optional<std::string> stored(const std::string& photo_id, const std::string& kind,
                                    const std::string& format) const;
  std::size_t store_count(const std::string& photo_id, const std::string& kind, const std::string& format) const;
  std::vector<std::string> device_tokens() const;
  // Every album's id with the library item of each of its photos, in order.
  std::map<std::string, std::vector<std::int64_t>> album_items() const;
  std::map<std::int64_t, std::int64_t> stars(const std::string& album_id) const;
  // The album as the service answers for it.
  std::optional<json::Value> album_record(const std::string& album_id) const;
  // Each finished photo of the album: its item, sent version and content, what
  // is staged, and how often each content was sent and each variant stored.
  json::Value final_photos(const std::string& album_id) const;

  // ---- deliveries ----
  // Every delivery the album was given, oldest first, as stored (with "at").
  std::vector<json::Value> deliveries(const std::string& album_id) const;

  // Every album with its photos and how often each variant was stored.
  json::Value albums_view() const;

 private:
  struct Variant {
    std::string kind, format, sha256;
    std::uint64_t bytes = 0;
    std::optional<std::string> data;
    std::size_t stores = 0;
  };
  struct Photo {
    std::string id;
    std::int64_t item = 0;
    std::string quick_hash, file_name, rel_dir;
    std::optional<std::int64_t> source_item;
    std::int64_t version = 1;
    bool final = false;
    std::string state = "none";
    std::optional<json::Value> review;
    std::vector<Variant> variants;
    // Finals: `version` and `quick_hash` are the version last sent (0 and ""
    // before the first send); a content registered since and not yet sent is
    // staged under the next number.
    std::optional<std::pair<std::int64_t, std::string>> staged;
    std::map<std::int64_t, std::string> evidence;  // version -> the grid JPEG the client saw
    std::map<std::string, std::size_t> sends;      // content -> the rounds that sent it
  };
  struct Ticket {
    std::string album, photo, kind, format;
    std::int64_t expires_at = 0;
  };
  struct Album {
    json::Value record;
    std::vector<std::string> photos;  // album photos, then finals, by id
    std::vector<json::Value> submissions;
    std::vector<json::Value> messages;
    std::vector<json::Value> log;
    std::map<std::int64_t, std::int64_t> stars;
    std::optional<json::Value> delivery;
    std::int64_t round = 0;
    std::optional<std::int64_t> approved_at;
    std::optional<std::string> approval_digest;
    std::string phase = "select";
    std::int64_t unread = 0;
    std::optional<std::int64_t> last_review_at;
  };

  CannedReply dispatch(const RecordedRequest& r);
  CannedReply studio(const RecordedRequest& r, const std::string& method, const std::vector<std::string>& path,
                     const json::Value& body, const std::map<std::string, std::string>& query);
  CannedReply control(const RecordedRequest& r, const std::vector<std::string>& path, const json::Value& body);
  CannedReply upload(const RecordedRequest& r, const std::string& ticket_id);
  json::Value register_photos(const std::string& album_id, const json::Value& photos, bool final);
  json::Value confirm(const std::string& album_id, const json::Value& ids, bool final);
  json::Value album_changes() const;
  json::Value final_state(const std::string& album_id) const;
  // The verdict counts of the album's sent finals.
  json::Value final_counts(const Album& album) const;
  // Hearts and prints of the album's newest submission.
  std::pair<std::int64_t, std::int64_t> marks(const Album& album) const;
  std::string origin() const;  // where guest links and tickets point
  std::string guest_link(const std::string& slug) const;
  std::string next_id(std::string_view prefix);
  std::int64_t now() const;
  // Checks and stores a delivery as the service does; the mutex is held.
  CannedReply put_delivery(const std::string& album_id, const json::Value& body);

  FakeServer& server_;
  mutable std::mutex mutex_;
  ProofFakeOptions options_;
  std::set<std::string> invites_;
  std::set<std::string> used_invites_;          // redeemed once: "invite_used" after
  std::map<std::string, std::string> devices_;  // token -> device id
  std::map<std::string, Album> albums_;
  std::map<std::string, Photo> photos_;
  std::map<std::string, Ticket> tickets_;
  std::map<std::string, std::deque<CannedReply>> scripts_;
  std::size_t refuse_uploads_ = 0, refuse_registrations_ = 0, refuse_stars_ = 0, discard_uploads_ = 0;
  std::optional<std::size_t> confirm_limit_;
  std::chrono::milliseconds upload_delay_{0};
  int refuse_upload_status_ = 500, refuse_registration_status_ = 500, refuse_stars_status_ = 500;
  json::Value packages_;
  json::Value brand_;
  std::int64_t change_seq_ = 0;
  std::map<std::string, std::int64_t> album_changed_;  // album -> change number
  std::uint64_t counter_ = 0;
  std::int64_t log_id_ = 0;
  std::map<std::string, std::vector<json::Value>> deliveries_;  // album -> each one stored
};

}  // namespace marlun::testing::fakes
