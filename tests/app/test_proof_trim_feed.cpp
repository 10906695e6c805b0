// The pure halves of the hearts trim and the change feed: the order in which
// picks are proposed for dropping, and the feed's paging, back-off and
// server switch against a scripted page reader with a clock of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "app/commands/proof/change_feed.hpp"
#include "app/commands/proof/trim.hpp"

namespace marlun::app {
namespace {

TrimItem item(std::int64_t id, std::int64_t rating, bool noted = false, bool liked = false) {
  TrimItem t;
  t.item_id = id;
  t.rating = rating;
  t.noted = noted;
  t.liked = liked;
  return t;
}

// One table row for build_trim_groups. `over` is how many picks should go, and `order` lists the
// ids after sorting, dropped or not. `dups` is checked apart from `dropped` because a pick can be
// marked a duplicate and still stay: in the third row 3 is a duplicate of 2, yet with `over` 1
// only 1 is proposed.
struct TrimCase {
  const char* name;
  std::vector<TrimItem> items;
  std::vector<std::vector<std::int64_t>> groups;
  std::int64_t over;
  std::vector<std::int64_t> order;                          // item ids after sorting
  std::vector<std::int64_t> dropped;                        // ids proposed
  std::vector<std::pair<std::int64_t, std::int64_t>> dups;  // (id, dupOf)
};

// The expected orders pin the ranking and its ties. In the first row item 2 loses to item 1 within
// their group, 3 stars against 5, so it sorts ahead even of the 1-star item 3. In the note and
// like row the three ratings are equal, so the plain pick goes first, then the liked one, then the
// noted one.
TEST(ProofTrim, ProposesDuplicatesThenFewStarsWithoutNoteOrLike) {
  const std::vector<TrimCase> cases = {
      {"alike 3 and 5 stars: the 3 is the duplicate and goes first",
       {item(1, 5), item(2, 3), item(3, 1)},
       {{1, 2}},
       1,
       {2, 3, 1},
       {2},
       {{2, 1}}},
      {"equal ratings keep the smaller id", {item(9, 4), item(4, 4)}, {{9, 4}}, 1, {9, 4}, {9}, {{9, 4}}},
      {"a 5-star duplicate (0) and an unrated unique photo (0) keep album order",
       {item(1, 0), item(2, 5), item(3, 5)},
       {{3, 2}},
       1,
       {1, 3, 2},
       {1},
       {{3, 2}}},
      {"note 60 and like 30 outweigh nothing",
       {item(1, 1, true), item(2, 1, false, true), item(3, 1)},
       {},
       2,
       {3, 2, 1},
       {3, 2},
       {}},
      {"over at least the picks proposes every one", {item(1, 2), item(2, 1)}, {}, 5, {2, 1}, {2, 1}, {}},
      {"over 0 proposes none", {item(1, 2), item(2, 1)}, {}, 0, {2, 1}, {}, {}},
      {"group members outside the picks are ignored; a lone member is no group",
       {item(1, 2), item(2, 1)},
       {{1, 77}, {2}},
       0,
       {2, 1},
       {},
       {}},
  };
  for (const TrimCase& c : cases) {
    // Sorting and marking happen in place, so each const row is copied first.
    std::vector<TrimItem> items = c.items;
    build_trim_groups(items, c.groups, c.over);
    std::vector<std::int64_t> order, dropped;
    std::vector<std::pair<std::int64_t, std::int64_t>> dups;
    for (const TrimItem& t : items) {
      order.push_back(t.item_id);
      if (t.drop) dropped.push_back(t.item_id);
      if (t.dup_of) dups.emplace_back(t.item_id, *t.dup_of);
    }
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_EQ(dups, c.dups) << c.name;
  }
}

// With no options at all the default tag is used, but a tag that is given and blank is an error,
// not a fall back to the default. Trimming has to cover the no-break space and the ideographic
// space as well as ASCII blanks. Tag lookup folds case, Vietnamese letters included, but keeps the
// diacritics, so the unaccented spelling doesn't match.
TEST(ProofTrim, PickedTagIsTrimmedAndBlankRefused) {
  EXPECT_EQ(read_album_trim_options(json::Value()).value(), "Khách thả tim");
  auto with = [](std::string tag) {
    return json::Value::object({{"quarn", json::Value::object({{"pickedTag", json::Value(tag)}})}});
  };
  EXPECT_EQ(read_album_trim_options(with("  Chọn\u00a0")).value(), "Chọn");
  EXPECT_EQ(read_album_trim_options(with(" \u3000 ")).error(), "proof-trim-no-tag");
  const std::vector<std::string> tags{"LOẠI BỚT", "x"};
  EXPECT_TRUE(tag_list_contains(tags, "loại bớt"));
  EXPECT_FALSE(tag_list_contains(tags, "loai bot"));
}

// A feed whose pages come from a script; each call takes the next page.
struct ScriptedFeed {
  std::deque<cloud::CloudResult<proof::Changes>> pages;
  std::vector<std::optional<std::string>> cursors;  // as each request sent it
  // Returned as a copy, so it can answer any number of requests.
  cloud::CloudResult<proof::Changes> forever;       // once the script is used up
  // The reader holds a pointer to this feed, which must outlive it. Readers made by separate calls
  // share one script and one request log, so a test can follow the cursor across several
  // collections.
  FeedPageReader reader() {
    return [this](std::optional<std::string_view> cursor) -> cloud::CloudResult<proof::Changes> {
      // Logged before a page is chosen, so failed requests count too and cursors.size() is the
      // number of requests made. The view is copied into a string because the log outlives the
      // call.
      cursors.push_back(cursor ? std::optional<std::string>(std::string(*cursor)) : std::nullopt);
      if (pages.empty()) return forever;
      auto p = std::move(pages.front());
      pages.pop_front();
      return p;
    };
  }
};

proof::Changes page(std::string cursor, bool more, std::vector<std::pair<std::string, std::int64_t>> albums) {
  proof::Changes c;
  c.cursor = std::move(cursor);
  c.more = more;
  for (auto& [id, seq] : albums) {
    proof::ChangedAlbum a;
    a.id = id;
    a.latest_seq = seq;
    // Kept different from latest_seq so that mixing them up shows: seq 3 gives rev 30, and the
    // tests expect 3.
    a.rev = seq * 10;
    c.albums.push_back(std::move(a));
  }
  return c;
}

cloud::CloudResult<proof::Changes> status(int code) {
  return std::unexpected(cloud::CloudError::proof_server("x", "x", static_cast<std::uint16_t>(code)));
}

// Time moves only when a test changes `t`. The clock reads `t` through the pointer at each call,
// so a change also reaches clocks already handed out.
struct FeedClockFake {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  FeedClock clock() {
    return [this] { return t; };
  }
};

constexpr std::string_view kTrimFeedServer = "http://127.0.0.1:9/p";

// The server claims more pages without end. One collection stops after 50 requests and still
// succeeds, and the next one begins with the stored cursor "c" instead of none.
TEST(ProofFeed, MoreForeverStopsAtFiftyAndTheCursorCarriesOn) {
  ProofChangeFeed feed;
  ScriptedFeed s;
  s.forever = page("c", true, {{"a1", 3}});
  FeedClockFake clock;
  auto map = collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock());
  ASSERT_TRUE(map);
  EXPECT_EQ(s.cursors.size(), 50u);
  EXPECT_EQ(s.cursors[0], std::nullopt);
  EXPECT_EQ(s.cursors[1], "c");
  EXPECT_EQ(map->at("a1"), 3);
  ASSERT_TRUE(collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock()));
  EXPECT_EQ(s.cursors.size(), 100u);
  EXPECT_EQ(s.cursors[50], "c");
}

// The 429 isn't reported as a failure: the caller gets the albums already known. At 179 seconds no
// request goes out; at exactly 180 one does, with the cursor "c1" from before the 429.
TEST(ProofFeed, TooManyRequestsKeepsTheFeedQuietFor180Seconds) {
  ProofChangeFeed feed;
  ScriptedFeed s;
  s.pages.push_back(page("c1", false, {{"a1", 2}}));
  s.pages.push_back(status(429));
  s.forever = page("c2", false, {{"a1", 4}});
  FeedClockFake clock;
  ASSERT_TRUE(collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock()));
  auto quiet = collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->at("a1"), 2);
  EXPECT_EQ(s.cursors.size(), 2u);
  clock.t += std::chrono::seconds(179);
  auto still = collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock());
  EXPECT_EQ(s.cursors.size(), 2u);
  EXPECT_EQ(still->at("a1"), 2);
  clock.t += std::chrono::seconds(1);
  auto again = collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock());
  // Must be fatal, since the next line indexes the third request.
  ASSERT_EQ(s.cursors.size(), 3u);
  EXPECT_EQ(s.cursors[2], "c1");
  EXPECT_EQ(again->at("a1"), 4);
}

// Two collections share the four scripted answers. The first merges a1, meets the 400, clears its
// cursor and still succeeds. The second starts without a cursor, merges a2, then returns the 503
// as its error, leaving "c2" and the merged albums in the feed.
TEST(ProofFeed, BadRequestDropsTheCursorOtherFailuresKeepWhatWasMerged) {
  ProofChangeFeed feed;
  ScriptedFeed s;
  s.pages.push_back(page("c1", true, {{"a1", 1}}));
  s.pages.push_back(status(400));
  s.pages.push_back(page("c2", true, {{"a2", 5}}));
  s.pages.push_back(status(503));
  FeedClockFake clock;
  auto first = collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  EXPECT_FALSE(feed.cursor);
  auto failed = collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status(), 503);
  EXPECT_EQ(s.cursors[2], std::nullopt);  // from the beginning after the 400
  EXPECT_EQ(feed.cursor, "c2");
  // a1 is still there: the 400 drops the cursor, not the albums.
  EXPECT_EQ(feed.albums.size(), 2u);
}

TEST(ProofFeed, AnotherServerStartsOverAndItsAlbumsAloneShowLive) {
  ProofChangeFeed feed;
  ScriptedFeed s;
  s.pages.push_back(page("c1", false, {{"a1", 1}}));
  s.forever = page("n1", false, {{"b1", 7}});
  FeedClockFake clock;
  ASSERT_TRUE(collect_albums_with_new_results(feed, kTrimFeedServer, s.reader(), clock.clock()));
  EXPECT_TRUE(feed_activity(feed, kTrimFeedServer, "a1"));
  EXPECT_TRUE(feed_activity(feed, "HTTP://127.0.0.1:9/p/", "a1"));  // the same server, written otherwise
  EXPECT_FALSE(feed_activity(feed, "http://127.0.0.1:10/p", "a1"));
  auto other = collect_albums_with_new_results(feed, "http://127.0.0.1:10/p", s.reader(), clock.clock());
  ASSERT_TRUE(other);
  EXPECT_EQ(s.cursors.back(), std::nullopt);
  EXPECT_EQ(other->size(), 1u);
  EXPECT_EQ(other->count("a1"), 0u);
  // b1 is in the feed now, but it belongs to the other server.
  EXPECT_FALSE(feed_activity(feed, kTrimFeedServer, "b1"));
}

// Only album 1 qualifies, with 2 seen against 3 on the server. Album 2 is level at 3, 3 is closed
// although it lags, 4 has no remote id, and 5 has no entry in `latest`.
TEST(ProofFeed, OnlyPublishedAlbumsThatLagAreCandidates) {
  auto album = [](std::int64_t id, std::string status, std::optional<std::string> remote, std::int64_t last) {
    ProofAlbum a;
    a.id = id;
    a.status = std::move(status);
    a.remote_id = std::move(remote);
    a.last_seq = last;
    return a;
  };
  const std::vector<ProofAlbum> albums{album(1, "published", "r1", 2), album(2, "published", "r2", 3),
                                       album(3, "closed", "r3", 0), album(4, "published", std::nullopt, 0),
                                       album(5, "published", "r5", 0)};
  const std::map<std::string, std::int64_t> latest{{"r1", 3}, {"r2", 3}, {"r3", 9}};
  auto picked = collect_result_albums(albums, latest);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].first->id, 1);
  // The server's latest number, not the album's own last_seq of 2.
  EXPECT_EQ(picked[0].second, 3);
}

}  // namespace
}  // namespace marlun::app
