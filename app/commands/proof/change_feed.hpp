#pragma once
// Reading the studio's change feed into the `Proof` state, and the albums
// that lag behind it. The feed is read a page at a time from the stored
// cursor; a 400 starts it over next time and a 429 keeps it quiet for 180 s.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/proof_feed.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/proof/changes.hpp"
#include "core/proof/albums.hpp"

namespace marlun::app {

inline constexpr int kMaxFeedPages = 50;
inline constexpr std::chrono::seconds kFeedQuiet{180};

using FeedPageReader = std::function<cloud::CloudResult<proof::Changes>(std::optional<std::string_view> cursor)>;
using FeedClock = std::function<std::chrono::steady_clock::time_point()>;

// Remote album id -> the latest sequence the feed reported, for every album
// the state holds. Locks the feed for the whole call; `server_url` other
// than the state's starts the feed over for that server.
cloud::CloudResult<std::map<std::string, std::int64_t>> collect_albums_with_new_results(ProofChangeFeed& feed,
                                                                                        std::string_view server_url,
                                                                                        const FeedPageReader& read_page,
                                                                                        const FeedClock& now);

// What the feed last said about one album, none when it said nothing or
// the feed belongs to another server than the album's. It never waits for
// a poll under way.
std::optional<FeedAlbumActivity> feed_activity(ProofChangeFeed& feed, std::string_view album_server_url,
                                               std::string_view remote_id);

// The published albums with a remote id in the map whose lastSeq lags
// behind it, in the albums' order, each with the feed's sequence.
std::vector<std::pair<const ProofAlbum*, std::int64_t>> collect_result_albums(
    const std::vector<ProofAlbum>& albums, const std::map<std::string, std::int64_t>& latest);

}  // namespace marlun::app
