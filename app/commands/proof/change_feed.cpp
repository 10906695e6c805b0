/*
 * Polls the studio's change feed into shared state and picks the albums whose applied sequence is
 * behind it. One mutex serializes whole polls, requests included, while a second guards just the
 * field updates, so feed_activity can read between pages. Albums stay in the state across polls,
 * and so an album that lags is reported again until it catches up.
 */
#include "app/commands/proof/change_feed.hpp"

#include <mutex>

#include "cloud/proof/client/addresses.hpp"

namespace marlun::app {

namespace {

FeedAlbumActivity activity_of(const proof::ChangedAlbum& a) {
  FeedAlbumActivity out;
  out.rev = a.rev;
  out.latest_seq = a.latest_seq;
  out.heart_count = a.heart_count;
  out.print_count = a.print_count;
  // The final activity exists only in this phase; its changes and approval keep their defaults
  // when the service sent no `final` part.
  if (a.phase == "final") {
    FeedFinalActivity f;
    f.unread = a.unread;
    f.last_message_at = a.last_message_at;
    f.last_review_at = a.last_review_at;
    if (a.final) {
      f.changes = a.final->changes;
      f.approved_at = a.final->approved_at;
    }
    out.final_activity = f;
  }
  return out;
}

}  // namespace

cloud::CloudResult<std::map<std::string, std::int64_t>> collect_albums_with_new_results(ProofChangeFeed& feed,
                                                                                        std::string_view server_url,
                                                                                        const FeedPageReader& read_page,
                                                                                        const FeedClock& now) {
  // Held through the requests. Fields are written here only under both locks, so this function may
  // read them with this one alone.
  std::lock_guard poll(feed.mutex);
  // Changes to the fields only; the requests run without it.
  const auto change = [&feed](auto&& f) {
    std::lock_guard entries(feed.entries_mutex);
    f();
  };
  bool read = true;
  // Another server's cursor, quiet time and albums mean nothing here, so all are dropped and the
  // new server is read at once.
  if (feed.server_url != server_url) {
    change([&] {
      feed.server_url = std::string(server_url);
      feed.cursor.reset();
      feed.retry_after.reset();
      feed.albums.clear();
    });
  } else if (feed.retry_after && now() < *feed.retry_after) {
    read = false;
  }
  if (read) {
    change([&] { feed.retry_after.reset(); });
    // When the cap is reached with more to come, the stored cursor lets the next call go on from
    // there.
    for (int page = 0; page < kMaxFeedPages; ++page) {
      std::optional<std::string> cursor = feed.cursor;
      auto changes = read_page(cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
      if (!changes) {
        if (changes.error().status() == 400) {
          change([&] { feed.cursor.reset(); });
          break;
        }
        if (changes.error().status() == 429) {
          // After a 429 at second 0, a call at second 100 sends no request and returns the
          // sequences already held.
          change([&] { feed.retry_after = now() + kFeedQuiet; });
          break;
        }
        // Pages merged before the error stay, along with their cursor.
        return std::unexpected(std::move(changes.error()));
      }
      change([&] {
        for (const proof::ChangedAlbum& a : changes->albums) feed.albums[a.id] = activity_of(a);
        if (!changes->cursor.empty()) feed.cursor = changes->cursor;
      });
      if (!changes->more) break;
    }
  }
  std::map<std::string, std::int64_t> out;
  for (const auto& [id, a] : feed.albums) out.emplace(id, a.latest_seq);
  return out;
}

std::optional<FeedAlbumActivity> feed_activity(ProofChangeFeed& feed, std::string_view album_server_url,
                                               std::string_view remote_id) {
  std::lock_guard lock(feed.entries_mutex);
  if (feed.albums.empty() || !proof::same_proof_server(feed.server_url, album_server_url)) return std::nullopt;
  auto it = feed.albums.find(std::string(remote_id));
  if (it == feed.albums.end()) return std::nullopt;
  return it->second;
}

// An album at 3 with the feed at 5 is returned with 5; one already at 5 is left out. The pointers
// lead into `albums`, which must outlive the result unchanged.
std::vector<std::pair<const ProofAlbum*, std::int64_t>> collect_result_albums(
    const std::vector<ProofAlbum>& albums, const std::map<std::string, std::int64_t>& latest) {
  std::vector<std::pair<const ProofAlbum*, std::int64_t>> out;
  for (const ProofAlbum& a : albums) {
    if (a.status != "published" || !a.remote_id) continue;
    auto it = latest.find(*a.remote_id);
    if (it != latest.end() && a.last_seq < it->second) out.emplace_back(&a, it->second);
  }
  return out;
}

}  // namespace marlun::app
