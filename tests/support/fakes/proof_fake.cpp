/*
 * Plays a photo proofing service in memory behind a FakeServer, for clients that register photos,
 * upload their bytes by ticket, confirm them and send finals in rounds. Requests arrive at
 * `dispatch`, which parts the "/control/" routes, through which a test acts as the client or arms
 * failures, from the API routes, where a scripted reply goes ahead of the built-in behaviour.
 * Albums, photos, tickets and devices are shared state under `mutex_`: API routes run with it
 * held, while `control` starts without it because the public methods it calls take it themselves.
 * Content has to be registered before it can be uploaded, and a final goes out once each of its
 * variants has its bytes. Changes the studio should hear of stamp the album with the next
 * `change_seq_`, which the changes route compares with the caller's cursor.
 */
#include "tests/support/fakes/proof_fake.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/json/writer.hpp"

namespace marlun::testing::fakes {

namespace {

using json::Value;

Value object() { return Value(json::Object{}); }

// Replaces the value where the key already stands, so the order of members stays, and appends a
// new member otherwise. Appending can move the other members, so a pointer from `get` into the
// same object must not be used after this call.
void set(Value& o, std::string_view key, Value v) {
  for (json::Member& m : o.as_object())
    if (m.key == key) {
      m.value = std::move(v);
      return;
    }
  o.as_object().push_back(json::Member{std::string(key), std::move(v)});
}

// Null for a missing key and for a value that is no object, so callers can look into a body of any
// shape without checking it first.
const Value* get(const Value& o, std::string_view key) { return o.is_object() ? o.find(key) : nullptr; }

// A missing key, a value of another type and an empty string all come back as "". Where the
// difference matters, callers use `get` instead.
std::string text_of(const Value& o, std::string_view key) {
  const Value* v = get(o, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// A missing or unreadable number counts as 0, so an entry without an "id" or "seq" compares as 0
// in the paging routes.
std::int64_t int_of(const Value& o, std::string_view key) {
  const Value* v = get(o, key);
  return v ? v->to_i64().value_or(0) : 0;
}

// A line of an album's final log: who did what, then what it concerned.
struct FinalLogLine {
  // The log calls fill this struct by position, so moving or inserting a field shifts values
  // silently between the `Value` members. What does not apply to a line is passed as a null Value.
  std::string kind;
  Value photo_id;
  Value version;
  Value verdict;
  Value note;
  Value regions;
  std::string by;
};

// Puts a line into its JSON form. Ids come from the one `log_id_` of the whole fake, so within an
// album they rise but may have gaps when other albums log in between.
Value final_log_value(std::int64_t id, std::int64_t at, std::int64_t round, FinalLogLine line) {
  return Value::object({{"id", Value(id)},
                        {"at", Value(at)},
                        {"kind", Value(std::move(line.kind))},
                        {"photoId", std::move(line.photo_id)},
                        {"round", Value(round)},
                        {"version", std::move(line.version)},
                        {"verdict", std::move(line.verdict)},
                        {"note", std::move(line.note)},
                        {"regions", std::move(line.regions)},
                        {"by", Value::object({{"type", Value(std::move(line.by))}})}});
}

CannedReply json_reply(int status, const Value& v) {
  return CannedReply{status, {{"Content-Type", "application/json"}}, json::to_text(v)};
}

// Each refusal built here has the same shape, {"error": {"code": ..., "message": ...}}, so a
// client can branch on the code whatever the status.
CannedReply error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(status,
                    Value::object({{"error", Value::object({{"code", Value(code)}, {"message", Value(message)}})}}));
}

// Decodes one path segment or one half of a query pair: "a%20b+c" becomes "a b c". An escape that
// is incomplete or not hexadecimal, such as "%4" at the end or "%zz", is kept as it stands, so
// stoi sees two hex digits and cannot throw.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Cuts at the slashes first and decodes each piece afterwards, so an encoded "%2F" stays inside
// its segment. Empty pieces are dropped: "/studio//me/" gives {"studio", "me"}, which makes
// leading and trailing slashes irrelevant to routing.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The end of the text counts as a last slash, so `at` ends at size + 1 and the loop stops. When
  // `at` equals the size, find returns npos and the empty piece is dropped.
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) out.push_back(percent_decode(path.substr(at, slash - at)));
    at = slash + 1;
  }
  return out;
}

// A key given twice keeps its last value, and a key without "=" gets an empty one:
// "since=4&x&since=5" gives since "5" and x "". The cut is at the first "=", so a value may
// contain more of them.
std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < q.size()) {
    std::size_t amp = q.find('&', at);
    if (amp == std::string_view::npos) amp = q.size();
    const std::string_view pair = q.substr(at, amp - at);
    at = amp + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
  }
  return out;
}

bool matches(std::string_view pattern, const std::string& method, const std::vector<std::string>& path) {
  const std::size_t space = pattern.find(' ');
  if (space == std::string_view::npos || pattern.substr(0, space) != method) return false;
  const std::vector<std::string> want = split(pattern.substr(space + 1));
  if (want.size() != path.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != "*" && want[i] != path[i]) return false;
  return true;
}

}  // namespace

// Gives 64 lower-case hex digits. `upload` compares them as text with the registered "sha256", so
// a client has to register its digests in lower case too.
std::string fake_sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

// Keeps a reference to the server, which therefore has to outlive this object. The handler
// installed here captures `this`, so the object must also stay at its address.
ProofFake::ProofFake(FakeServer& server, ProofFakeOptions options) : server_(server), options_(std::move(options)) {
  packages_ = Value::object({{"tiers", Value(json::Array{})}, {"extraPrice", Value(0)}});
  brand_ = object();
  // Installed last: the server has been serving since its own construction, so a request may
  // arrive as soon as the handler is set, and by then `packages_` and `brand_` must have their
  // first values.
  server_.otherwise([this](const RecordedRequest& r) { return dispatch(r); });
}

// `dispatch` runs on the server's thread and uses the members below, so that thread has to be
// finished before any of them is destroyed. The server cannot be used for anything else
// afterwards.
ProofFake::~ProofFake() { server_.close(); }

// Where the fake really listens, whatever foreign origin is set. The lock is for `options_`, which
// `set_options` may replace while the server runs.
std::string ProofFake::server_url() const {
  std::lock_guard lock(mutex_);
  return server_.base() + options_.server_path;
}

// The address the service claims as its own, which is the foreign origin when one is given;
// `server_url` is the one that can be connected to.
std::string ProofFake::origin() const {
  return (options_.foreign_origin ? *options_.foreign_origin : server_.base()) + options_.server_path;
}

// Takes no lock, because `studio` calls it with `mutex_` already held while it creates an album.
// The foreign origin is used when the option asks for it and one is set; the option alone changes
// nothing.
std::string ProofFake::guest_link(const std::string& slug) const {
  const std::string base =
      options_.guest_links_off_origin && options_.foreign_origin ? *options_.foreign_origin : server_.base();
  return base + options_.server_path + "/g/" + slug;
}

// The caller holds `mutex_`. One counter serves all kinds of ids, so numbers are not repeated
// across kinds but have gaps within one: a photo "p4" may be followed by its ticket "t5" and the
// next photo "p6".
std::string ProofFake::next_id(std::string_view prefix) { return fmt::format("{}{}", prefix, ++counter_); }

// Milliseconds of the system clock since the Unix epoch, the unit of all the times in the replies
// and of ticket expiry.
std::int64_t ProofFake::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ProofFake::issue_invite() {
  std::lock_guard lock(mutex_);
  // Three letters and the counter padded to 20 digits: counter 7 gives "QXM" followed by nineteen
  // zeros and a 7. It is already upper case without blanks or hyphens, the form the registration
  // route reduces a typed code to before looking it up.
  std::string code = fmt::format("QXM{:020}", ++counter_);
  // The code alphabet has no I, L, O or U; digits are always in it.
  invites_.insert(code);
  // The code can be redeemed once; registration then moves it from `invites_` to `used_invites_`.
  return code;
}

// Adds to the replies still waiting for the route instead of replacing them. `dispatch` takes one
// per matching request and returns to the built-in behaviour when the queue is empty.
void ProofFake::script(std::string route, std::vector<CannedReply> replies) {
  std::lock_guard lock(mutex_);
  auto& q = scripts_[std::move(route)];
  q.insert(q.end(), replies.begin(), replies.end());
}

// Sets the number of refusals still to come and does not add to an earlier one, so a count of 0
// ends them. The other refuse methods work the same way.
void ProofFake::refuse_uploads(std::size_t count, int status) {
  std::lock_guard lock(mutex_);
  refuse_uploads_ = count;
  refuse_upload_status_ = status;
}

void ProofFake::refuse_stars(std::size_t count, int status) {
  std::lock_guard lock(mutex_);
  refuse_stars_ = count;
  refuse_stars_status_ = status;
}

void ProofFake::refuse_registrations(std::size_t count, int status) {
  std::lock_guard lock(mutex_);
  refuse_registrations_ = count;
  refuse_registration_status_ = status;
}

// The next `count` good uploads are answered with 200 but keep no bytes, so the loss shows up only
// when the client confirms or registers again.
void ProofFake::discard_uploads(std::size_t count) {
  std::lock_guard lock(mutex_);
  discard_uploads_ = count;
}

// Caps the entries in one confirm reply, so a client has to ask again for the photos left out.
// With 0 the list comes back empty.
void ProofFake::limit_confirmations(std::size_t per_reply) {
  std::lock_guard lock(mutex_);
  confirm_limit_ = per_reply;
}

// Applies to requests from now on. Tickets and album links already handed out keep the host, path
// and expiry they were made with.
void ProofFake::set_options(ProofFakeOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

// Adds a client's selection as the album's next submission and returns its number. Numbers follow
// the count, so the first is 1 and the fourth is 4. An unknown album makes at() throw, as it does
// in the other methods that act for the client.
std::int64_t ProofFake::add_round(const std::string& album_id, const ClientRound& round) {
  std::lock_guard lock(mutex_);
  Album& album = albums_.at(album_id);
  const auto seq = static_cast<std::int64_t>(album.submissions.size()) + 1;
  json::Array hearts, prints;
  for (auto h : round.hearts) hearts.emplace_back(h);
  for (auto p : round.prints) prints.emplace_back(p);
  album.submissions.push_back(Value::object({{"seq", Value(seq)},
                                             {"deviceId", Value(round.device)},
                                             {"digest", Value(round.digest)},
                                             {"hearts", Value(std::move(hearts))},
                                             {"prints", Value(std::move(prints))},
                                             {"tags", round.tags},
                                             {"notes", round.notes},
                                             {"regions", round.regions},
                                             {"at", Value(now())}}));
  // Without a new change number the album would not show up for a studio that polls the changes
  // route with its last cursor.
  album_changed_[album_id] = ++change_seq_;
  return seq;
}

// Appends the submission exactly as given. No "seq" is filled in, and the results route filters by
// it: an entry without one counts as 0 and is not returned there.
void ProofFake::add_submission(const std::string& album_id, json::Value submission) {
  std::lock_guard lock(mutex_);
  albums_.at(album_id).submissions.push_back(std::move(submission));
  album_changed_[album_id] = ++change_seq_;
}

// A message from the client raises the unread count, which the studio's own messages leave alone
// and its "read" route sets back to 0.
void ProofFake::post_client_message(const std::string& album_id, const std::string& text,
                                    std::optional<std::string> photo_id) {
  std::lock_guard lock(mutex_);
  Album& album = albums_.at(album_id);
  album.messages.push_back(Value::object({{"id", Value(next_id("m"))},
                                          {"author", Value("client")},
                                          {"by", Value(nullptr)},
                                          {"text", Value(text)},
                                          {"at", Value(now())},
                                          {"kind", Value("message")},
                                          {"photoId", photo_id ? Value(*photo_id) : Value(nullptr)}}));
  ++album.unread;
  album_changed_[album_id] = ++change_seq_;
}

// The form without marked regions: null is passed on, which the review shows as an empty list.
void ProofFake::review_final(const std::string& album_id, const std::string& photo_id, std::int64_t version,
                             const std::string& verdict, const std::string& note) {
  review_final_regions(album_id, photo_id, version, verdict, note, Value(nullptr));
}

// Records a client's verdict on a final in two places: as the photo's latest review, replacing the
// one before, and as a line in the album's log, which keeps them all. The version is stored as
// given and not compared with the one sent last.
void ProofFake::review_final_regions(const std::string& album_id, const std::string& photo_id, std::int64_t version,
                                     const std::string& verdict, const std::string& note, json::Value regions) {
  std::lock_guard lock(mutex_);
  Album& album = albums_.at(album_id);
  Photo& photo = photos_.at(photo_id);
  // Copies `regions`, since the log line further down moves them away; the two must stay in this
  // order. A value that is no array becomes [] here, while the log keeps it as it came.
  Value review =
      Value::object({{"reviewId", Value(next_id("r"))},
                     {"version", Value(version)},
                     {"verdict", Value(verdict)},
                     {"note", Value(note)},
                     {"regions", regions.is_array() ? regions : Value(json::Array{})},
                     {"via", Value("web")},
                     {"client", Value::object({{"id", Value("client-1")}, {"displayName", Value("Chị An")}})},
                     {"at", Value(now())}});
  photo.review = review;
  // The verdict becomes the photo's state directly. `final_counts` knows "ok" and "changes" as
  // verdicts and counts an unfamiliar word under "none".
  photo.state = verdict;
  album.last_review_at = now();
  album.log.push_back(final_log_value(
      ++log_id_, now(), album.round,
      {"final.review", Value(photo_id), Value(version), Value(verdict), Value(note), std::move(regions), "client"}));
  album_changed_[album_id] = ++change_seq_;
}

// While the approval stands, the send route answers 409; the reopen route lifts it. Without a
// digest given, "QD-1" takes its place.
void ProofFake::approve_finals(const std::string& album_id, std::optional<std::string> digest) {
  std::lock_guard lock(mutex_);
  albums_.at(album_id).approved_at = now();
  albums_.at(album_id).approval_digest = digest ? std::move(digest) : std::optional<std::string>("QD-1");
  album_changed_[album_id] = ++change_seq_;
}

// A copy of the bytes kept for this variant. Nullopt covers an unknown photo, a variant that was
// not registered and one whose bytes have not arrived.
std::optional<std::string> ProofFake::stored(const std::string& photo_id, const std::string& kind,
                                             const std::string& format) const {
  std::lock_guard lock(mutex_);
  auto it = photos_.find(photo_id);
  if (it == photos_.end()) return std::nullopt;
  for (const Variant& v : it->second.variants)
    if (v.kind == kind && v.format == format) return v.data;
  return std::nullopt;
}

// How often bytes were accepted and kept, so a test can tell a needless second upload from a
// single one. Refused, mismatched and discarded uploads do not count.
std::size_t ProofFake::store_count(const std::string& photo_id, const std::string& kind,
                                   const std::string& format) const {
  std::lock_guard lock(mutex_);
  auto it = photos_.find(photo_id);
  if (it == photos_.end()) return 0;
  for (const Variant& v : it->second.variants)
    if (v.kind == kind && v.format == format) return v.stores;
  return 0;
}

// The item numbers per album in the order the photos were first registered, proofs and finals
// together. An item registered as both appears twice, and an album without photos appears with an
// empty list.
std::map<std::string, std::vector<std::int64_t>> ProofFake::album_items() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<std::int64_t>> out;
  for (const auto& [id, album] : albums_) {
    auto& items = out[id];
    for (const std::string& photo : album.photos)
      if (auto it = photos_.find(photo); it != photos_.end()) items.push_back(it->second.item);
  }
  return out;
}

// A summary for tests across the process border: which variants each photo has and how often each
// was stored, without the bytes themselves.
json::Value ProofFake::albums_view() const {
  std::lock_guard lock(mutex_);
  json::Array out;
  for (const auto& [id, album] : albums_) {
    json::Array photos;
    for (const std::string& photo_id : album.photos) {
      auto it = photos_.find(photo_id);
      if (it == photos_.end()) continue;
      const Photo& p = it->second;
      json::Array variants;
      for (const Variant& v : p.variants)
        variants.push_back(Value::object({{"kind", Value(v.kind)},
                                          {"format", Value(v.format)},
                                          {"stores", Value(static_cast<std::int64_t>(v.stores))}}));
      photos.push_back(Value::object({{"id", Value(p.id)},
                                      {"item", Value(p.item)},
                                      {"fileName", Value(p.file_name)},
                                      {"variants", Value(std::move(variants))}}));
    }
    out.push_back(Value::object(
        {{"id", Value(id)}, {"title", Value(text_of(album.record, "title"))}, {"photos", Value(std::move(photos))}}));
  }
  return Value(std::move(out));
}

// Affects the answers to uploads that are kept; refused and discarded ones are answered at once.
void ProofFake::slow_uploads(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  upload_delay_ = delay;
}

// The tokens valid now. One whose device was signed out is no longer among them.
std::vector<std::string> ProofFake::device_tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [token, id] : devices_) out.push_back(token);
  return out;
}

// Item number to star as the client last sent it; an unknown album gives an empty map.
std::map<std::int64_t, std::int64_t> ProofFake::stars(const std::string& album_id) const {
  std::lock_guard lock(mutex_);
  auto it = albums_.find(album_id);
  return it == albums_.end() ? std::map<std::int64_t, std::int64_t>() : it->second.stars;
}

std::optional<json::Value> ProofFake::album_record(const std::string& album_id) const {
  std::lock_guard lock(mutex_);
  auto it = albums_.find(album_id);
  if (it == albums_.end()) return std::nullopt;
  return it->second.record;
}

// Lists each final in the album, also one registered but not yet sent, which `final_state` leaves
// out. "sends" counts per content and "stores" per variant, so both unwanted resends and repeated
// uploads can be seen.
json::Value ProofFake::final_photos(const std::string& album_id) const {
  std::lock_guard lock(mutex_);
  json::Array out;
  auto album = albums_.find(album_id);
  if (album == albums_.end()) return Value(std::move(out));
  for (const std::string& id : album->second.photos) {
    const Photo& p = photos_.at(id);
    if (!p.final) continue;
    Value sends = object(), stores = object();
    // Keyed by content, not version: sending "aa", then "bb", then "aa" again makes versions 1 to
    // 3 but gives {"aa": 2, "bb": 1}.
    for (const auto& [hash, n] : p.sends) set(sends, hash, Value(static_cast<std::int64_t>(n)));
    for (const Variant& v : p.variants)
      set(stores, v.kind + "/" + v.format, Value(static_cast<std::int64_t>(v.stores)));
    out.push_back(Value::object({{"photoId", Value(p.id)},
                                 {"quarnItemId", Value(p.item)},
                                 {"version", Value(p.version)},
                                 {"quickHash", Value(p.quick_hash)},
                                 {"staged", p.staged ? Value(p.staged->second) : Value(nullptr)},
                                 {"sends", std::move(sends)},
                                 {"stores", std::move(stores)}}));
  }
  return Value(std::move(out));
}

// The way in for requests. The order of the checks is part of the behaviour: control routes, path
// prefix, scripted replies, ticket uploads, device token, body shape, and then the route itself.
CannedReply ProofFake::dispatch(const RecordedRequest& r) {
  const std::size_t mark = r.target.find('?');
  std::string path(r.target.substr(0, mark));
  const auto query =
      parse_query(mark == std::string::npos ? std::string_view() : std::string_view(r.target).substr(mark + 1));
  json::Value body;
  // A body that is no JSON, such as the image bytes of an upload, just leaves `body` at its
  // default here. Whether that is an error depends on the route and is decided below.
  if (!r.body.empty()) {
    auto parsed = json::parse_value(r.body);
    if (parsed) body = std::move(*parsed);
  }
  if (path.starts_with("/control/")) {
    // The token is copied out under the lock, which is released before `control` runs, since the
    // methods called there lock `mutex_` themselves.
    std::string token;
    {
      std::lock_guard lock(mutex_);
      token = options_.control_token;
    }
    // A request without the header compares unequal to whatever token is set, because an empty
    // optional equals no string.
    if (r.header("X-Control-Token") != token) return error_reply(401, "unauthorized", "control token");
    return control(r, split(path.substr(9)), body);
  }
  // Held until the reply is built, through `upload` and `studio` and their helpers, so those must
  // not call the public methods that lock. The returned reply is sent after the lock is gone.
  std::lock_guard lock(mutex_);
  if (!path.starts_with(options_.server_path + "/api/v1/")) return error_reply(404, "not_found", "no such route");
  // "/api/v1/" has 8 characters; skipping 7 leaves the last slash, which `split` ignores. With
  // server path "/x", "/x/api/v1/studio/me" is cut at 9, leaving "/studio/me" and so {"studio",
  // "me"}.
  const std::vector<std::string> segments = split(path.substr(options_.server_path.size() + 7));
  // Scripted replies come before the token check, so one can answer any API route, and a request
  // with a bad token uses one up as well. A pattern whose queue has run dry is passed over, so a
  // later matching pattern still gets its turn.
  for (auto& [pattern, replies] : scripts_)
    if (!replies.empty() && matches(pattern, r.method, segments)) {
      CannedReply canned = std::move(replies.front());
      replies.pop_front();
      return canned;
    }
  // Ahead of the token check on purpose: the ticket in the path is the permission, and `upload`
  // refuses a request that brings a token along.
  if (segments.size() == 3 && segments[0] == "studio" && segments[1] == "uploads" && r.method == "PUT")
    return upload(r, segments[2]);
  // Registering a device is the one route here open without a token, since its answer is what
  // hands the token out.
  if (!(r.method == "POST" && segments == std::vector<std::string>{"studio", "devices"})) {
    const auto auth = r.header("Authorization");
    // "Bearer " is 7 characters long, so substr(7) is the bare token as stored in `devices_`.
    if (!auth || !auth->starts_with("Bearer ") || !devices_.contains(auth->substr(7)))
      return error_reply(401, "unauthorized", "device token unknown");
  }
  // Catches JSON that did not parse as well as JSON of another type, so the routes below can treat
  // a JSON request's body as an object.
  if (r.header("Content-Type") == "application/json" && !body.is_object())
    return error_reply(400, "bad_request", "body is not a JSON object");
  return studio(r, r.method, segments, body, query);
}

// Registers proofs or finals and answers, for each variant, "stored" or an upload ticket. A photo
// is known by its item number together with `final`, so the same item may exist once as a proof
// and once as a final. Registering again is harmless: the photo keeps its id, and variants that
// already have their bytes get no ticket.
json::Value ProofFake::register_photos(const std::string& album_id, const json::Value& photos, bool final) {
  Album& album = albums_.at(album_id);
  json::Array out;
  for (const Value& input : photos.as_array()) {
    const std::int64_t item = int_of(input, "quarnItemId");
    const std::string quick = text_of(input, "quickHash");
    Photo* photo = nullptr;
    for (const std::string& id : album.photos) {
      Photo& p = photos_.at(id);
      if (p.item == item && p.final == final) photo = &p;
    }
    if (!photo) {
      const std::string id = next_id(final ? "f" : "p");
      album.photos.push_back(id);
      photo = &photos_[id];
      photo->id = id;
      photo->item = item;
      photo->final = final;
      if (final) {
        // Version 0 means not sent yet. The content waits as staged version 1 and becomes the
        // photo's version when a round is sent.
        photo->version = 0;
        photo->staged = std::pair<std::int64_t, std::string>(1, quick);
      } else {
        photo->quick_hash = quick;
      }
    } else if (final) {
      // The content sent last, or the one staged, keeps its variants; any other is the next version.
      const bool same_staged = photo->staged && photo->staged->second == quick;
      // Example: "aa" sent as version 1 and registered again changes nothing. Registering "bb"
      // stages version 2; registering "cc" before that goes out stages version 2 again with the
      // new content, so numbers are used up by sending and not by registering.
      const bool same_sent = !photo->staged && photo->version > 0 && photo->quick_hash == quick;
      if (!same_staged && !same_sent) {
        photo->staged = std::pair<std::int64_t, std::string>(photo->version + 1, quick);
        // The old variants show the earlier content, so their bytes must not count for the new
        // version. Their store counts go with them.
        photo->variants.clear();
      }
    }
    // Name and folder follow the latest registration, while the source item changes only when a
    // non-null one is given.
    photo->file_name = text_of(input, "fileName");
    photo->rel_dir = text_of(input, "relDir");
    if (const Value* src = get(input, "sourceQuarnItemId"); src && !src->is_null()) photo->source_item = src->to_i64();
    json::Array uploads;
    if (const Value* variants = get(input, "variants"); variants && variants->is_array()) {
      for (const Value& v : variants->as_array()) {
        const std::string kind = text_of(v, "kind"), format = text_of(v, "format");
        auto known = std::ranges::find_if(photo->variants,
                                          [&](const Variant& x) { return x.kind == kind && x.format == format; });
        if (known == photo->variants.end()) {
          photo->variants.push_back(Variant{kind, format, text_of(v, "sha256"),
                                            static_cast<std::uint64_t>(int_of(v, "bytes")), std::nullopt, 0});
          // push_back may have moved the elements, which would leave `known` dangling, so it is
          // taken anew.
          known = photo->variants.end() - 1;
        } else if (known->sha256 != text_of(v, "sha256")) {
          // New bytes for a known variant: dropping the data makes the slot "needed" again. The
          // store count is kept, so it adds up over the different contents.
          known->sha256 = text_of(v, "sha256");
          known->bytes = static_cast<std::uint64_t>(int_of(v, "bytes"));
          known->data.reset();
        }
        Value slot = Value::object({{"kind", Value(kind)}, {"format", Value(format)}});
        if (known->data) {
          set(slot, "state", Value("stored"));
        } else {
          const std::string ticket = next_id("t");
          // Each registration of a variant without bytes makes a fresh ticket; earlier ones still
          // work until used or expired. The expiry is fixed here, and with a lifetime of 0 the
          // ticket has expired by the time it is used.
          tickets_[ticket] = Ticket{album_id, photo->id, kind, format, now() + options_.ticket_lifetime_ms};
          const std::string host =
              options_.tickets_off_origin && options_.foreign_origin ? *options_.foreign_origin : server_.base();
          set(slot, "state", Value("needed"));
          set(slot, "upload",
              Value::object({{"method", Value("PUT")},
                             {"url", Value(host + options_.server_path + "/api/v1/studio/uploads/" + ticket)},
                             {"headers",
                              Value::object({{"Content-Type", Value(format == "avif" ? "image/avif" : "image/jpeg")}})},
                             {"expiresAt", Value(now() + options_.ticket_lifetime_ms)}}));
        }
        uploads.push_back(std::move(slot));
      }
    }
    Value entry = Value::object({{"photoId", Value(photo->id)},
                                 {"quarnItemId", Value(item)},
                                 {"status", Value("pending")},
                                 {"uploads", Value(std::move(uploads))}});
    if (final) {
      set(entry, "version", Value(photo->staged ? photo->staged->first : photo->version));
      set(entry, "state", Value(photo->state));
    }
    out.push_back(std::move(entry));
  }
  album_changed_[album_id] = ++change_seq_;
  return Value::object({{"photos", Value(std::move(out))}});
}

// Reports which photos have all their bytes. Ids that are no strings, are unknown or belong to the
// other kind are left out without an error, so a client has to compare the reply with what it
// asked for.
json::Value ProofFake::confirm(const std::string& album_id, const json::Value& ids, bool final) {
  json::Array out;
  for (const Value& id : ids.as_array()) {
    if (!id.is_string()) continue;
    // Counts the entries already in the reply, not the ids read, so skipped ids use up nothing of
    // the limit.
    if (confirm_limit_ && out.size() >= *confirm_limit_) break;
    auto it = photos_.find(id.as_string());
    if (it == photos_.end() || it->second.final != final) continue;
    json::Array missing;
    // An upload that was acknowledged but discarded comes to light here, because its variant still
    // has no data.
    for (const Variant& v : it->second.variants)
      if (!v.data) missing.push_back(Value::object({{"kind", Value(v.kind)}, {"format", Value(v.format)}}));
    const Photo& p = it->second;
    // A final whose content went out already is "sent", not ready again.
    const std::string status = !missing.empty()     ? "pending"
                               : !final || p.staged ? "ready"
                               : p.version > 0      ? "sent"
                                                    : "pending";
    Value entry = Value::object(
        {{"photoId", Value(it->first)}, {"status", Value(status)}, {"missing", Value(std::move(missing))}});
    if (final) set(entry, "version", Value(p.staged ? p.staged->first : p.version));
    out.push_back(std::move(entry));
  }
  album_changed_[album_id] = ++change_seq_;
  return Value::object({{"photos", Value(std::move(out))}});
}

// Takes the bytes for one ticket. The ticket is used up only once the body has matched, so after a
// refusal, a cut body or wrong bytes the client may try the same address again until it expires.
CannedReply ProofFake::upload(const RecordedRequest& r, const std::string& ticket_id) {
  // Comes before any check of the ticket, so a request with an unknown ticket also uses up one of
  // the refusals.
  if (refuse_uploads_ > 0) {
    --refuse_uploads_;
    return error_reply(refuse_upload_status_, "refused", "upload refused");
  }
  auto it = tickets_.find(ticket_id);
  // Unknown, used and expired tickets get the same answer; a client recovers from each by
  // registering again for a new one.
  if (it == tickets_.end() || it->second.expires_at <= now()) return error_reply(403, "ticket_expired", "ticket");
  if (r.header("Authorization")) return error_reply(400, "bad_request", "a ticket carries no token");
  Photo& photo = photos_.at(it->second.photo);
  // The ticket names kind and format, not the content. If the variant was registered anew with
  // another digest since, the body is held against that latest registration.
  auto v = std::ranges::find_if(
      photo.variants, [&](const Variant& x) { return x.kind == it->second.kind && x.format == it->second.format; });
  if (v == photo.variants.end()) return error_reply(404, "not_found", "variant");
  // Only whole and matching bytes are kept: a cut or changed body stores nothing.
  if (r.body.size() != v->bytes || fake_sha256_hex(r.body) != v->sha256)
    return error_reply(400, "digest_mismatch", "bytes differ from the registration");
  // `it` is invalid from here on, while `v` and `photo` point into `photos_` and stay usable.
  tickets_.erase(it);
  if (discard_uploads_ > 0) {
    --discard_uploads_;
    return CannedReply{200, {}, {}};
  }
  v->data = r.body;
  ++v->stores;
  CannedReply stored{200, {}, {}};
  // The wait is handed to the server with the reply instead of slept here, where `mutex_` is held
  // and would block every other call for that time.
  stored.delay = upload_delay_;
  return stored;
}

// Counts finals that have gone out at least once. Each falls into exactly one group, so total = ok
// + changes + updated + none.
json::Value ProofFake::final_counts(const Album& album) const {
  std::int64_t total = 0, ok = 0, changes = 0, updated = 0, none = 0;
  for (const std::string& id : album.photos) {
    const Photo& p = photos_.at(id);
    if (!p.final || p.version == 0) continue;
    ++total;
    if (p.state == "ok")
      ++ok;
    else if (p.state == "changes")
      ++changes;
    else if (p.state == "updated")
      ++updated;
    else
      ++none;
  }
  return Value::object({{"total", Value(total)},
                        {"ok", Value(ok)},
                        {"changes", Value(changes)},
                        {"updated", Value(updated)},
                        {"none", Value(none)}});
}

// The heart and print counts of the newest submission alone, since each one stands for the whole
// selection at that moment. Submissions can be raw JSON from a test, so a missing or odd list
// counts as 0.
std::pair<std::int64_t, std::int64_t> ProofFake::marks(const Album& album) const {
  if (album.submissions.empty()) return {0, 0};
  const Value& newest = album.submissions.back();
  const auto count = [&](std::string_view key) {
    const Value* list = get(newest, key);
    return list && list->is_array() ? static_cast<std::int64_t>(list->as_array().size()) : 0;
  };
  return {count("hearts"), count("prints")};
}

// The studio's view of the finals round. A final that was not sent yet is left out, even with
// version 1 staged; one that was sent shows its sent version and, beside it, the next one if it is
// staged.
json::Value ProofFake::final_state(const std::string& album_id) const {
  const Album& album = albums_.at(album_id);
  json::Array photos;
  for (const std::string& id : album.photos) {
    const Photo& p = photos_.at(id);
    if (!p.final || p.version == 0) continue;
    Value photo = Value::object({{"photoId", Value(p.id)},
                                 {"quarnItemId", Value(p.item)},
                                 {"sourceQuarnItemId", p.source_item ? Value(*p.source_item) : Value(nullptr)},
                                 {"fileName", Value(p.file_name)},
                                 {"relDir", Value(p.rel_dir)},
                                 {"version", Value(p.version)},
                                 {"quickHash", Value(p.quick_hash)},
                                 {"staged", p.staged ? Value::object({{"version", Value(p.staged->first)},
                                                                      {"status", Value("pending")},
                                                                      {"quickHash", Value(p.staged->second)}})
                                                     : Value(nullptr)},
                                 {"state", Value(p.state)}});
    if (p.review) set(photo, "latestReview", *p.review);
    photos.push_back(std::move(photo));
  }
  // The digest is shown only along with an approval: reopening clears `approved_at` but leaves the
  // stored digest, which must not appear as current.
  return Value::object(
      {{"albumId", Value(album_id)},
       {"phase", Value(album.phase)},
       {"round", Value(album.round)},
       {"approvedAt", album.approved_at ? Value(*album.approved_at) : Value(nullptr)},
       {"approvalDigest", album.approved_at && album.approval_digest ? Value(*album.approval_digest) : Value(nullptr)},
       {"delivery", album.delivery ? *album.delivery : Value(nullptr)},
       {"counts", final_counts(album)},
       {"unread", Value(album.unread)},
       {"photos", Value(std::move(photos))}});
}

// One entry for each album, whatever the cursor; the changes route does the filtering. "rev" is
// the change number the album was last stamped with, and "latestSeq" is the number of its
// submissions.
json::Value ProofFake::album_changes() const {
  json::Array out;
  for (const auto& [id, album] : albums_) {
    Value entry = Value::object(
        {{"id", Value(id)},
         {"status", Value(text_of(album.record, "status"))},
         {"rev", Value(static_cast<std::int64_t>(album_changed_.contains(id) ? album_changed_.at(id) : 0))},
         {"latestSeq", Value(static_cast<std::int64_t>(album.submissions.size()))},
         {"updatedAt", Value(int_of(album.record, "updatedAt"))},
         {"phase", Value(album.phase)},
         {"finalRound", Value(album.round)},
         {"unread", Value(album.unread)}});
    // What the clients did, as the service sums it up for the studio.
    const auto [hearts, prints] = marks(album);
    set(entry, "heartCount", Value(hearts));
    set(entry, "printCount", Value(prints));
    set(entry, "lastMessageAt", album.messages.empty() ? Value(nullptr) : Value(int_of(album.messages.back(), "at")));
    set(entry, "lastReviewAt", album.last_review_at ? Value(*album.last_review_at) : Value(nullptr));
    // The counts of the finals appear once a first round was sent, which is what sets the phase.
    if (album.phase == "final") {
      Value final = final_counts(album);
      set(final, "approvedAt", album.approved_at ? Value(*album.approved_at) : Value(nullptr));
      set(entry, "final", std::move(final));
    }
    out.push_back(std::move(entry));
  }
  return Value(std::move(out));
}

// Handles the API routes behind the token check, with `mutex_` held by `dispatch`. Routes are
// tried from top to bottom: first those without an album, then the lookup of the album, then those
// that need it.
CannedReply ProofFake::studio(const RecordedRequest& r, const std::string& method, const std::vector<std::string>& path,
                              const json::Value& body, const std::map<std::string, std::string>& query) {
  // Compares method, length and each segment, "*" standing for any one segment. Because the length
  // has to agree, ".../messages" and ".../messages/read" do not catch each other.
  const auto is = [&](std::string_view m, std::initializer_list<std::string_view> p) {
    if (method != m || path.size() != p.size()) return false;
    std::size_t i = 0;
    for (std::string_view want : p) {
      if (want != "*" && path[i] != want) return false;
      ++i;
    }
    return true;
  };
  const auto studio_ref = [&] { return Value::object({{"id", Value("s1")}, {"name", Value(options_.studio_name)}}); };
  // For routes past the token check only: substr(7) throws on a shorter header, and `dispatch` has
  // made sure of "Bearer " there. The registration route has no such guarantee and does not call
  // it.
  const auto device_of = [&] {
    const std::string token = r.header("Authorization").value_or("").substr(7);
    return devices_.contains(token) ? devices_.at(token) : std::string();
  };

  if (is("POST", {"studio", "devices"})) {
    // As the service reads a code: blanks and hyphens dropped, letters in upper case.
    std::string code;
    for (char c : text_of(body, "inviteCode"))
      if (c != '-' && c != ' ') code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Asked before the erase, since a redeemed code is gone from `invites_` and would otherwise be
    // reported as invalid instead of used.
    if (used_invites_.contains(code)) return error_reply(400, "invite_used", "mã mời đã dùng");
    if (!invites_.erase(code)) return error_reply(400, "invite_invalid", "mã mời không hợp lệ");
    used_invites_.insert(code);
    const std::string id = next_id("d");
    // Derived from the counter, so the same sequence of calls gives the same tokens in each run.
    // The device id in it keeps two tokens apart, and the unsigned product simply wraps if it
    // grows too large.
    const std::string token = fmt::format("mqd_{}{:016x}", id, counter_ * 0x9E3779B97F4A7C15ULL);
    devices_[token] = id;
    return json_reply(200, Value::object({{"device", Value::object({{"id", Value(id)},
                                                                    {"name", Value(text_of(body, "name"))},
                                                                    {"createdAt", Value(now())}})},
                                          {"studio", studio_ref()},
                                          {"token", Value(token)}}));
  }
  if (is("DELETE", {"studio", "devices", "current"})) {
    // Signs out the device whose token came with this request; from the next request on that token
    // gets 401.
    std::erase_if(devices_, [&](const auto& d) { return "Bearer " + d.first == r.header("Authorization"); });
    return json_reply(200, Value::object({{"ok", Value(true)}}));
  }
  if (is("GET", {"studio", "me"}))
    return json_reply(
        200, Value::object({{"studio", studio_ref()},
                            {"device", Value::object({{"id", Value(device_of())}, {"name", Value("Marlun")}})}}));
  if (is("GET", {"studio", "changes"})) {
    // A missing or non-numeric "since" reads as 0, which brings every album stamped with a change.
    const std::int64_t since = query.contains("since") ? std::atoll(query.at("since").c_str()) : 0;
    json::Array changed;
    // The list and the cursor come from the same locked state, so no change can fall between them.
    // With "since" 4 and a last change number of 6, the albums stamped 5 and 6 are returned with
    // cursor "6".
    Value all = album_changes();
    for (Value& entry : all.as_array())
      if (album_changed_[text_of(entry, "id")] > since) changed.push_back(std::move(entry));
    return json_reply(200, Value::object({{"cursor", Value(fmt::format("{}", change_seq_))},
                                          {"more", Value(false)},
                                          {"albums", Value(std::move(changed))}}));
  }
  if (is("GET", {"studio", "packages"})) return json_reply(200, packages_);
  if (is("PUT", {"studio", "packages"})) {
    // The packages are replaced as a whole, unlike the brand below, where members that are not
    // sent keep their values.
    packages_ = body;
    return json_reply(200, packages_);
  }
  if (is("GET", {"studio", "brand"})) return json_reply(200, brand_);
  if (is("PUT", {"studio", "brand"})) {
    for (const json::Member& m : body.as_object()) set(brand_, m.key, m.value);
    return json_reply(200, brand_);
  }
  if (is("PUT", {"studio", "brand", "logo"})) {
    set(brand_, "logoUrl", Value(fmt::format("{}/logo/{}", server_.base(), next_id("l"))));
    return json_reply(200, brand_);
  }
  if (is("DELETE", {"studio", "brand", "logo"})) {
    set(brand_, "logoUrl", Value(nullptr));
    return json_reply(200, brand_);
  }
  if (is("POST", {"studio", "albums"})) {
    const std::string id = next_id("a");
    // The id padded on the left with zeros to 22 characters: "a5" becomes twenty zeros and "a5".
    std::string slug = fmt::format("{:0>22}", id);
    // Starts from what the client sent and writes the service's own fields over it, so an "id" or
    // "status" in the body has no effect.
    Value record = body;
    // Looked up in `body` and not in the copy, whose members may move as `set` appends to it.
    const Value* code = get(body, "accessCode");
    set(record, "hasAccessCode", Value(code && code->is_string()));
    // The access code itself is not kept or echoed; what remains is whether there is one.
    std::erase_if(record.as_object(), [](const json::Member& m) { return m.key == "accessCode"; });
    set(record, "id", Value(id));
    set(record, "slug", Value(slug));
    set(record, "url", Value(guest_link(slug)));
    set(record, "status", Value("draft"));
    set(record, "createdAt", Value(now()));
    set(record, "updatedAt", Value(now()));
    set(record, "publishedAt", Value(nullptr));
    // Optional fields the client left out are present as null, so the record has the same keys
    // either way.
    for (std::string_view key : {"expiresAt", "coverPhotoId", "eventDate"})
      if (!get(record, key)) set(record, key, Value(nullptr));
    albums_[id].record = record;
    album_changed_[id] = ++change_seq_;
    return json_reply(200, record);
  }
  // From here on a route needs an album id, and the length check makes path[2] below valid.
  if (path.size() < 3 || path[0] != "studio" || path[1] != "albums") return error_reply(404, "not_found", "no route");
  const std::string& album_id = path[2];
  auto found = albums_.find(album_id);
  if (found == albums_.end()) return error_reply(404, "not_found", "album");
  Album& album = found->second;

  if (is("GET", {"studio", "albums", "*"})) return json_reply(200, album.record);
  if (is("PATCH", {"studio", "albums", "*"})) {
    for (const json::Member& m : body.as_object()) {
      // A string sets a code and null removes it. Only that fact is recorded, as at creation.
      if (m.key == "accessCode") {
        set(album.record, "hasAccessCode", Value(m.value.is_string()));
      } else {
        set(album.record, m.key, m.value);
      }
    }
    set(album.record, "updatedAt", Value(now()));
    return json_reply(200, album.record);
  }
  if (is("DELETE", {"studio", "albums", "*"})) {
    // `album` refers to the erased entry, so nothing may touch it before the return. The photos
    // stay in `photos_`, where tickets already issued still find them.
    albums_.erase(found);
    return json_reply(200, object());
  }
  if (is("POST", {"studio", "albums", "*", "publish"})) {
    set(album.record, "status", Value("published"));
    set(album.record, "publishedAt", Value(now()));
    std::int64_t ready = 0, pending = 0;
    for (const std::string& id : album.photos) {
      const Photo& p = photos_.at(id);
      if (p.final) continue;
      // A photo registered without any variants counts as ready, because all_of holds for an empty
      // list.
      const bool all = std::ranges::all_of(p.variants, [](const Variant& v) { return v.data.has_value(); });
      ++(all ? ready : pending);
    }
    album_changed_[album_id] = ++change_seq_;
    return json_reply(200, Value::object({{"status", Value("published")},
                                          {"url", get(album.record, "url") ? *get(album.record, "url") : Value("")},
                                          {"publishedAt", Value(now())},
                                          {"readyCount", Value(ready)},
                                          {"pendingCount", Value(pending)}}));
  }
  const bool photos_route =
      is("PUT", {"studio", "albums", "*", "photos"}) || is("PUT", {"studio", "albums", "*", "final", "photos"});
  // Shared by proofs and finals: one counter covers both routes. It comes before the body is
  // looked at, so a refused registration leaves no trace.
  if (photos_route && refuse_registrations_ > 0) {
    --refuse_registrations_;
    return error_reply(refuse_registration_status_, "refused", "registration refused");
  }
  const Value* photos = get(body, "photos");
  const Value* ids = get(body, "photoIds");
  if (is("PUT", {"studio", "albums", "*", "photos"})) {
    if (!photos || !photos->is_array()) return error_reply(400, "bad_request", "photos");
    return json_reply(200, register_photos(album_id, *photos, false));
  }
  if (is("POST", {"studio", "albums", "*", "photos", "confirm"})) {
    if (!ids || !ids->is_array()) return error_reply(400, "bad_request", "photoIds");
    return json_reply(200, confirm(album_id, *ids, false));
  }
  if (is("PUT", {"studio", "albums", "*", "final", "photos"})) {
    if (!photos || !photos->is_array()) return error_reply(400, "bad_request", "photos");
    return json_reply(200, register_photos(album_id, *photos, true));
  }
  if (is("POST", {"studio", "albums", "*", "final", "confirm"})) {
    if (!ids || !ids->is_array()) return error_reply(400, "bad_request", "photoIds");
    return json_reply(200, confirm(album_id, *ids, true));
  }
  if (is("GET", {"studio", "albums", "*", "results"})) {
    // A missing, unreadable or negative "since" becomes 0, which returns each submission numbered
    // from 1 on. With three rounds and since=1, numbers 2 and 3 come back, while "latestSeq" says
    // 3.
    const std::int64_t since =
        std::max<std::int64_t>(std::atoll(query.count("since") ? query.at("since").c_str() : "0"), 0);
    json::Array after;
    for (const Value& s : album.submissions)
      if (int_of(s, "seq") > since) after.push_back(s);
    return json_reply(200, Value::object({{"albumId", Value(album_id)},
                                          {"since", Value(since)},
                                          {"latestSeq", Value(static_cast<std::int64_t>(album.submissions.size()))},
                                          {"live", Value::object({{"rev", Value(change_seq_)},
                                                                  {"pickedCount", Value(marks(album).first)},
                                                                  {"clients", Value(json::Array{})}})},
                                          {"submissions", Value(std::move(after))}}));
  }
  if (is("GET", {"studio", "albums", "*", "messages"})) {
    const std::string after = query.count("after") ? query.at("after") : std::string();
    json::Array page;
    // Without "after" the page starts at the first message. With an id it starts behind that
    // message, and an id that is not in the album gives an empty page.
    bool past = after.empty();
    for (const Value& m : album.messages) {
      // Adds before it compares, so the message named by "after" is itself left out: of m1, m2 and
      // m3, after=m1 gives m2 and m3.
      if (past) page.push_back(m);
      if (text_of(m, "id") == after) past = true;
    }
    return json_reply(
        200,
        Value::object({{"messages", Value(std::move(page))}, {"more", Value(false)}, {"unread", Value(album.unread)}}));
  }
  if (is("POST", {"studio", "albums", "*", "messages"})) {
    Value message = Value::object({{"id", Value(next_id("m"))},
                                   {"author", Value("studio")},
                                   {"by", Value(device_of())},
                                   {"text", Value(text_of(body, "text"))},
                                   {"at", Value(now())},
                                   {"kind", Value("message")},
                                   {"photoId", get(body, "photoId") ? *get(body, "photoId") : Value(nullptr)}});
    album.messages.push_back(message);
    album_changed_[album_id] = ++change_seq_;
    return json_reply(200, message);
  }
  if (is("POST", {"studio", "albums", "*", "messages", "read"})) {
    album.unread = 0;
    album_changed_[album_id] = ++change_seq_;
    return CannedReply{204, {}, {}};
  }
  if (is("PATCH", {"studio", "albums", "*", "stars"})) {
    if (refuse_stars_ > 0) {
      --refuse_stars_;
      return error_reply(refuse_stars_status_, "refused", "stars refused");
    }
    const Value* items = get(body, "items");
    if (!items || !items->is_array()) return error_reply(400, "bad_request", "items");
    // Merges into the stars already there: an item sent again is overwritten and others stay. A
    // star of 0 is stored like any other. The reply counts the items sent, so a repeated item
    // counts twice.
    for (const Value& item : items->as_array()) album.stars[int_of(item, "quarnItemId")] = int_of(item, "star");
    return json_reply(200, Value::object({{"updated", Value(static_cast<std::int64_t>(items->as_array().size()))}}));
  }
  if (is("PUT", {"studio", "albums", "*", "delivery"})) return put_delivery(album_id, body);
  // Sends a round: each chosen final with staged content and all its bytes becomes its next
  // version. The others are skipped, those that lack bytes by name in "notReady".
  if (is("POST", {"studio", "albums", "*", "final", "send"})) {
    if (album.approved_at) return error_reply(409, "conflict", "the client approved the finals (đã duyệt)");
    // Goes up with each accepted send, also when no photo turns out to be ready.
    ++album.round;
    album.phase = "final";
    // No list means every final in the album; an empty list means none.
    std::optional<std::set<std::string>> wanted;
    if (const Value* list = get(body, "photoIds"); list && list->is_array()) {
      wanted.emplace();
      for (const Value& v : list->as_array())
        if (v.is_string()) wanted->insert(v.as_string());
    }
    json::Array not_ready;
    std::int64_t sent = 0;
    std::vector<std::pair<std::string, std::int64_t>> versions_sent;
    for (const std::string& id : album.photos) {
      Photo& p = photos_.at(id);
      if (!p.final || (wanted && !wanted->contains(id))) continue;
      // Nothing new since the last send, so the photo neither goes out again nor appears in
      // "notReady".
      if (!p.staged) continue;
      if (!std::ranges::all_of(p.variants, [](const Variant& v) { return v.data.has_value(); })) {
        not_ready.emplace_back(id);
        continue;
      }
      // The version goes out: what the client sees of it is kept as evidence.
      auto grid =
          std::ranges::find_if(p.variants, [](const Variant& v) { return v.kind == "grid" && v.format == "jpeg"; });
      if (grid == p.variants.end())
        grid = std::ranges::find_if(p.variants, [](const Variant& v) { return v.format == "jpeg"; });
      // Filed under the staged version, so it has to happen before `staged` is reset below. The
      // data is there, since a photo lacking any variant's bytes was passed over above.
      if (grid != p.variants.end()) p.evidence[p.staged->first] = *grid->data;
      p.version = p.staged->first;
      p.quick_hash = p.staged->second;
      // Uses the hash just taken over from the staged content, so the count belongs to what goes
      // out now.
      ++p.sends[p.quick_hash];
      p.staged.reset();
      // A first version waits for a verdict as "none" and a later one as "updated", which replaces
      // the verdict on the version before. The review itself stays as the latest one, with its own
      // version number in it.
      p.state = p.version > 1 ? "updated" : "none";
      versions_sent.emplace_back(p.id, p.version);
      ++sent;
    }
    album.log.push_back(
        final_log_value(++log_id_, now(), album.round,
                        {"final.round_sent", Value(nullptr), Value(nullptr), Value(nullptr),
                         get(body, "message") ? *get(body, "message") : Value(nullptr), Value(nullptr), "studio"}));
    // Each photo's own line as well: a photo's timeline shows the versions it was sent in.
    for (const auto& [photo_id, version] : versions_sent)
      album.log.push_back(final_log_value(++log_id_, now(), album.round,
                                          {"final.round_sent", Value(photo_id), Value(version), Value(nullptr),
                                           Value(nullptr), Value(nullptr), "studio"}));
    return json_reply(200, Value::object({{"round", Value(album.round)},
                                          {"sent", Value(sent)},
                                          {"phase", Value("final")},
                                          {"url", get(album.record, "url") ? *get(album.record, "url") : Value("")},
                                          {"notReady", Value(std::move(not_ready))}}));
  }
  if (is("POST", {"studio", "albums", "*", "final", "reopen"})) {
    // Reopening needs an approval to lift. The old time is read before the reset, because the
    // reply still reports it.
    if (!album.approved_at) return error_reply(409, "conflict", "finals are not approved");
    const std::int64_t approved = *album.approved_at;
    album.approved_at.reset();
    return json_reply(200, Value::object({{"approvedAt", Value(approved)}, {"reopenedAt", Value(now())}}));
  }
  if (is("GET", {"studio", "albums", "*", "final"})) return json_reply(200, final_state(album_id));
  if (is("GET", {"studio", "albums", "*", "final", "log"})) {
    const std::int64_t after = query.count("after") ? std::atoll(query.at("after").c_str()) : 0;
    json::Array items;
    for (const Value& item : album.log)
      if (int_of(item, "id") > after && items.size() < 50) items.push_back(item);
    // Computed before `items` is moved into the reply. With ids 1 to 120, after=0 gives 1 to 50
    // and after=50 gives 51 to 100, both with more; after=100 gives the last 20 without. The first
    // test also keeps back() from an empty log.
    const bool more = !items.empty() && int_of(items.back(), "id") < int_of(album.log.back(), "id");
    return json_reply(200, Value::object({{"items", Value(std::move(items))}, {"more", Value(more)}}));
  }
  if (is("GET", {"studio", "albums", "*", "final", "photos", "*", "versions", "*", "evidence"})) {
    auto photo = photos_.find(path[5]);
    if (photo == photos_.end()) return error_reply(404, "not_found", "no evidence");
    // The version in the path is compared as text, so "1" finds version 1 and "01" does not.
    for (const auto& [version, bytes] : photo->second.evidence)
      if (std::to_string(version) == path[7]) return CannedReply{200, {{"Content-Type", "image/jpeg"}}, bytes};
    return error_reply(404, "not_found", "no evidence");
  }
  return error_reply(404, "not_found", "no route");
}

// The test's side of the fake, for programs that cannot call it directly. Runs without `mutex_`:
// most routes only translate JSON into the public methods above, which lock for themselves, and
// the few that read members take the lock on the spot.
CannedReply ProofFake::control(const RecordedRequest& r, const std::vector<std::string>& path,
                               const json::Value& body) {
  const auto ok = [] { return json_reply(200, Value::object({{"ok", Value(true)}})); };
  if (r.method == "POST" && path == std::vector<std::string>{"invites"})
    return json_reply(200, Value::object({{"code", Value(issue_invite())}}));
  if (r.method == "POST" && path == std::vector<std::string>{"refuse"}) {
    const auto count = static_cast<std::size_t>(int_of(body, "count"));
    const int status = static_cast<int>(int_of(body, "status"));
    // A route other than "uploads" or "stars", or none at all, arms the registrations. A missing
    // count reads as 0 and so ends the refusals.
    if (text_of(body, "route") == "uploads")
      refuse_uploads(count, status);
    else if (text_of(body, "route") == "stars")
      refuse_stars(count, status);
    else
      refuse_registrations(count, status);
    return ok();
  }
  if (r.method == "POST" && path == std::vector<std::string>{"script"}) {
    std::vector<CannedReply> replies;
    if (const Value* list = get(body, "replies"); list && list->is_array())
      for (const Value& item : list->as_array()) {
        // The scripted body is taken as text and sent as it is, so a JSON answer has to be given
        // as a string with the JSON inside.
        CannedReply canned{static_cast<int>(int_of(item, "status")), {}, text_of(item, "body")};
        if (const Value* headers = get(item, "headers"); headers && headers->is_object())
          for (const json::Member& h : headers->as_object())
            canned.headers.emplace_back(h.key, h.value.is_string() ? h.value.as_string() : "");
        const Value* close = get(item, "close");
        // Closes the connection after the reply for a literal true only; a missing or non-boolean
        // value means no.
        canned.close_after = close && close->is_bool() && close->as_bool();
        replies.push_back(std::move(canned));
      }
    script(text_of(body, "route"), std::move(replies));
    return ok();
  }
  if (r.method == "GET" && path == std::vector<std::string>{"albums"}) return json_reply(200, albums_view());
  if (r.method == "GET" && path == std::vector<std::string>{"studio"}) {
    std::lock_guard lock(mutex_);
    return json_reply(200, Value::object({{"packages", packages_}, {"brand", brand_}}));
  }
  if (r.method == "POST" && path == std::vector<std::string>{"slow"}) {
    slow_uploads(std::chrono::milliseconds(int_of(body, "ms")));
    return ok();
  }
  if (r.method == "GET" && path == std::vector<std::string>{"log"}) {
    json::Array log;
    for (const RecordedRequest& seen : server_.requests()) {
      // The test's own control calls are left out, so the log holds what the client under test
      // sent.
      if (seen.target.starts_with("/control/")) continue;
      json::Array headers;
      for (const auto& [k, v] : seen.headers)
        if (k != "Authorization" && k != "authorization") headers.push_back(Value::array({Value(k), Value(v)}));
      // Gives the size of the body and not its content. It is the size as recorded, so a server
      // set not to record bodies shows 0 here.
      log.push_back(Value::object({{"method", Value(seen.method)},
                                   {"target", Value(seen.target)},
                                   {"headers", Value(std::move(headers))},
                                   {"bodyBytes", Value(static_cast<std::int64_t>(seen.body.size()))}}));
    }
    return json_reply(200, Value(std::move(log)));
  }
  if (path.size() >= 2 && path[0] == "albums") {
    const std::string& album = path[1];
    {
      // The methods below look the album up with at(), which throws for an unknown id, so it is
      // checked here to answer 404. The block ends the lock before those methods take it again.
      std::lock_guard lock(mutex_);
      if (!albums_.contains(album)) return error_reply(404, "not_found", "album");
    }
    if (r.method == "POST" && path.size() == 3 && path[2] == "rounds") {
      ClientRound round;
      // A missing or empty device leaves the default of ClientRound in place, as a missing "tags",
      // "notes" or "regions" does further down.
      round.device = text_of(body, "device").empty() ? round.device : text_of(body, "device");
      round.digest = text_of(body, "digest");
      for (std::string_view key : {"hearts", "prints"})
        if (const Value* list = get(body, key); list && list->is_array())
          for (const Value& v : list->as_array())
            (key == "hearts" ? round.hearts : round.prints).push_back(v.to_i64().value_or(0));
      if (const Value* v = get(body, "tags")) round.tags = *v;
      if (const Value* v = get(body, "notes")) round.notes = *v;
      if (const Value* v = get(body, "regions")) round.regions = *v;
      return json_reply(200, Value::object({{"seq", Value(add_round(album, round))}}));
    }
    if (r.method == "POST" && path.size() == 3 && path[2] == "submissions") {
      // Takes the body as it is, for submissions of a shape that the "rounds" route would not
      // build.
      add_submission(album, body);
      return ok();
    }
    if (r.method == "POST" && path.size() == 3 && path[2] == "messages") {
      const Value* photo = get(body, "photoId");
      post_client_message(album, text_of(body, "text"),
                          photo && photo->is_string() ? std::optional(photo->as_string()) : std::nullopt);
      return ok();
    }
    if (r.method == "POST" && path.size() == 4 && path[2] == "final" && path[3] == "review") {
      {
        std::lock_guard lock(mutex_);
        // The review looks the photo up with at(), so an unknown id has to be turned into a 404
        // beforehand.
        if (!photos_.contains(text_of(body, "photoId"))) return error_reply(404, "not_found", "photo");
      }
      const Value* regions = get(body, "regions");
      review_final_regions(album, text_of(body, "photoId"), int_of(body, "version"), text_of(body, "verdict"),
                           text_of(body, "note"), regions ? *regions : Value(nullptr));
      return ok();
    }
    if (r.method == "POST" && path.size() == 4 && path[2] == "final" && path[3] == "approve") {
      const Value* digest = get(body, "digest");
      approve_finals(album, digest && digest->is_string() ? std::optional(digest->as_string()) : std::nullopt);
      return ok();
    }
    if (r.method == "GET" && path.size() == 3 && path[2] == "finals") return json_reply(200, final_photos(album));
    if (r.method == "GET" && path.size() == 3 && path[2] == "deliveries") {
      // Already a copy made under the lock, so its elements can be moved into the reply.
      std::vector<json::Value> stored = deliveries(album);
      return json_reply(
          200, Value(json::Array(std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()))));
    }
  }
  return error_reply(404, "not_found", "no control route");
}

// ---- deliveries ----

std::vector<json::Value> ProofFake::deliveries(const std::string& album_id) const {
  // The full history in the order the deliveries were put, while the album itself shows the latest
  // alone. It is kept apart from the album and so outlasts its deletion.
  std::lock_guard lock(mutex_);
  auto it = deliveries_.find(album_id);
  return it == deliveries_.end() ? std::vector<json::Value>{} : it->second;
}

// Called by `studio` with `mutex_` held and the album already found. Nothing is changed until all
// checks have passed.
CannedReply ProofFake::put_delivery(const std::string& album_id, const json::Value& body) {
  const Value* url = get(body, "url");
  const Value* scope = get(body, "scope");
  const Value* files = get(body, "files");
  const Value* bytes = get(body, "bytes");
  // Exactly these four members are accepted, so one unexpected extra field is an error as well.
  // The count is tested last: by then "url" has been found, which proves that `body` is an object.
  if (!url || !url->is_string() || !scope || !scope->is_string() || !files || !files->to_i64() || !bytes ||
      !bytes->to_i64() || body.as_object().size() != 4)
    return error_reply(400, "bad_request", "delivery needs url, scope, files and bytes");
  if (scope->as_string() != "final" && scope->as_string() != "final+originals")
    return error_reply(400, "invalid_scope", "scope");
  if (!url->as_string().starts_with("https://")) return error_reply(400, "invalid_url", "url");
  Value delivery = Value::object({{"url", *url}, {"scope", *scope}, {"files", *files}, {"bytes", *bytes}});
  set(delivery, "at", Value(now()));
  // The same value goes to two places: the album's current delivery, replaced each time, and the
  // history that `deliveries` returns.
  albums_.at(album_id).delivery = delivery;
  deliveries_[album_id].push_back(delivery);
  return json_reply(200, delivery);
}

}  // namespace marlun::testing::fakes
