#pragma once
// What the proofing service last said about the studio's albums: the change
// feed's cursor, back-off and per-album activity, and the summaries of new
// client rounds. Both live in the `Proof` state for the run and are never saved.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/proof/submissions.hpp"

namespace marlun::app {

// The final-review block of an album whose feed entry was in the "final" phase.
struct FeedFinalActivity {
  std::int64_t unread = 0;
  std::int64_t changes = 0;
  std::optional<std::int64_t> approved_at;
  std::optional<std::int64_t> last_message_at;
  std::optional<std::int64_t> last_review_at;
  friend bool operator==(const FeedFinalActivity&, const FeedFinalActivity&) = default;
};

struct FeedAlbumActivity {
  std::optional<FeedFinalActivity> final_activity;
  std::int64_t rev = 0;
  std::int64_t latest_seq = 0;
  std::int64_t heart_count = 0;
  std::int64_t print_count = 0;
  friend bool operator==(const FeedAlbumActivity&, const FeedAlbumActivity&) = default;
};

// `mutex` is held for a whole poll, requests included, so two checks never
// send the same cursor; a reader that wants the poll's outcome takes it too.
// The poll changes the fields holding `entries_mutex` as well, which alone
// is what a reader takes that must not wait for the service.
struct ProofChangeFeed {
  std::mutex mutex;
  std::mutex entries_mutex;
  std::string server_url;  // the feed's server; empty before the first poll
  std::optional<std::string> cursor;
  std::optional<std::chrono::steady_clock::time_point> retry_after;
  std::map<std::string, FeedAlbumActivity> albums;  // by remote album id
};

struct CachedActivity {
  std::int64_t since = 0;     // the album's lastSeq, also the request's `since`
  std::int64_t feed_seq = 0;  // the feed's latest sequence at the time
  ProofRoundSummary summary;
};

// Held only for a look-up or a store, never during a request. The entries
// belong to one pairing of one library: another server, another device (an
// unpair and a new pairing) or another library empties them.
struct NewActivityCache {
  std::mutex mutex;
  std::string owner;                                       // server, device id and library key
  std::unordered_map<std::string, CachedActivity> albums;  // by remote album id
};

}  // namespace marlun::app
