// The library's proof settings, client notes and regions, star listings and
// the round summary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/proof/item_listings.hpp"
#include "core/proof/proof_settings.hpp"
#include "core/proof/submissions.hpp"
#include "core/proof/unsent_stars.hpp"
#include "tests/core/proof_fixture.hpp"
#include "tests/support/db_helpers.hpp"

using namespace marlun;
using marlun::testing::err_text;
using marlun::testing::ProofLibrary;

namespace {

// ---- proof settings ----

TEST(ProofSettingsStore, ReadsWithDefaults) {
  ProofLibrary lib;
  EXPECT_EQ(*read_proof_settings(*lib.db), (ProofSettings{std::nullopt, "studio_wins", true}));
  // Reading is lenient, and a value it doesn't know gives the default. The policy must be
  // client_wins to the letter: other case, a hyphen or a leading space read as studio_wins. The
  // rating is off for "0" and "false", while "FALSE", " 0" and "no" leave it on. A url of one
  // space is kept as it is.
  struct Case {
    const char* url;
    const char* policy;
    const char* rating;
    ProofSettings want;
  } cases[] = {
      {"", "client_wins", "0", {std::nullopt, "client_wins", false}},
      {"https://p", "Client_Wins", "false", {"https://p", "studio_wins", false}},
      {" ", "client-wins", "1", {" ", "studio_wins", true}},
      {"x", "", "true", {"x", "studio_wins", true}},
      {"x", " client_wins", "no", {"x", "studio_wins", true}},
      {"x", "studio_wins", "FALSE", {"x", "studio_wins", true}},
      {"x", "studio_wins", " 0", {"x", "studio_wins", true}},
      {"x", "studio_wins", "", {"x", "studio_wins", true}},
  };
  for (const auto& c : cases) {
    // The cases share one library, so each has to overwrite the three rows of the case before it.
    lib.sql(
        fmt::format("INSERT OR REPLACE INTO settings(key,value) VALUES('proof.server_url','{}'),"
                    "('proof.conflict_policy','{}'),('proof.apply_rating','{}')",
                    c.url, c.policy, c.rating));
    EXPECT_EQ(*read_proof_settings(*lib.db), c.want) << c.url << "|" << c.policy << "|" << c.rating;
  }
}

TEST(ProofSettingsStore, WritesAllThreeOrNone) {
  ProofLibrary lib;
  ASSERT_TRUE(write_proof_settings(*lib.db, ProofSettings{std::nullopt, "client_wins", false}));
  // The rows are sorted by key in the inner query and joined into one text, so a single comparison
  // shows all three settings and would also show a row too many.
  auto stored = [&] {
    return lib.text(
        "SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM settings WHERE key LIKE 'proof.%' ORDER "
        "BY key)");
  };
  EXPECT_EQ(stored(), "proof.apply_rating=false proof.conflict_policy=client_wins proof.server_url=");
  EXPECT_EQ(*read_proof_settings(*lib.db), (ProofSettings{std::nullopt, "client_wins", false}));
  ASSERT_TRUE(write_proof_settings(*lib.db, ProofSettings{"https://proof", "studio_wins", true}));
  EXPECT_EQ(stored(), "proof.apply_rating=true proof.conflict_policy=studio_wins proof.server_url=https://proof");
  for (const char* bad : {"client-wins", "Client_Wins", "", "a\"b"}) {
    // Writing is strict where reading is lenient. The url and the rating differ from what is
    // stored, so a write that saved them before refusing the policy would show in stored().
    auto r = write_proof_settings(*lib.db, ProofSettings{"https://other", bad, false});
    EXPECT_FALSE(r) << bad;
    EXPECT_EQ(stored(), "proof.apply_rating=true proof.conflict_policy=studio_wins proof.server_url=https://proof");
  }
  EXPECT_EQ(err_text(write_proof_settings(*lib.db, ProofSettings{std::nullopt, "a\"b\\", true})),
            "invalid argument: unknown conflict policy \"a\\\"b\\\\\"");
}

// ---- notes and regions ----

struct NotesLib : ProofLibrary {
  std::int64_t album = 0;
  NotesLib() {
    add(1, "a.jpg");
    add(2, "b.jpg");
    add(3, "c.jpg");
    // The call needs the class name because the field album hides the base class's function of the
    // same name.
    album = ProofLibrary::album();
  }
  // The box flag decides between the two kinds that the listings tell apart: with it x, y, w and h
  // are 0.1 to 0.4, without it they are NULL and the comment is a plain note.
  std::int64_t comment(std::int64_t item, const std::string& text, std::int64_t created, bool box,
                       const std::string& source = "proof") {
    auto r = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO comments(item_id,text,x,y,w,h,created_ms,source) VALUES(?,?,?,?,?,?,?,?)", item, text,
                    box ? std::optional<double>(0.1) : std::nullopt, box ? std::optional<double>(0.2) : std::nullopt,
                    box ? std::optional<double>(0.3) : std::nullopt, box ? std::optional<double>(0.4) : std::nullopt,
                    created, source));
      // The id is read inside the write callback, on the connection that did the insert, before
      // another insert on it can change the value.
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // The table name is formatted in because SQL can't bind one; the other arguments are bound in
  // column order. Each region gets the box 1, 0.5, 0.25, 0.125, which a double holds exactly, so
  // tests can compare with ==. The region "r1" has no author, the others have "An".
  void region(const char* table, const std::string& remote, std::int64_t item, std::optional<std::int64_t> comment,
              std::int64_t first_seq, bool removed = false) {
    auto r = db->write([&](db::Connection& c) {
      return c.execute(fmt::format("INSERT INTO {}(remote_id,album_id,item_id,comment_id,x,y,w,h,note,author,first_seq,"
                                   "last_seq,removed,updated_ms) VALUES(?,?,?,?,1,0.5,0.25,0.125,?,?,?,?,?,0)",
                                   table),
                       remote, album, item, comment, "note " + remote,
                       remote == "r1" ? std::optional<std::string>() : std::optional<std::string>("An"), first_seq,
                       first_seq, removed ? 1 : 0);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
};

std::vector<std::string> remote_ids(const std::vector<ItemProofRegion>& regions) {
  std::vector<std::string> out;
  for (const auto& r : regions) out.push_back(r.remote_id);
  return out;
}

// Three of the seven regions remain. r4 is there to lose its comment through the DELETE, which has
// to run after the region was stored. r1 leads as the one of round 1. r2 and r5 share round 2, and
// r2 comes first although it was inserted later and its comment has the higher id.
TEST(ProofNotesAndRegions, RegionsOfBothTablesInRoundOrder) {
  NotesLib lib;
  const std::int64_t c1 = lib.comment(1, "box", 1, true), c2 = lib.comment(1, "box2", 1, true);
  const std::int64_t c3 = lib.comment(1, "box3", 1, true), gone = lib.comment(1, "deleted later", 1, true);
  lib.region("proof_regions", "r5", 1, c1, 2);
  lib.region("proof_twin_regions", "r2", 1, c2, 2);
  lib.region("proof_regions", "r1", 1, c3, 1);
  lib.region("proof_regions", "r9", 1, c1, 1, true);           // removed by a later round
  lib.region("proof_twin_regions", "r3", 1, std::nullopt, 1);  // no comment
  lib.region("proof_regions", "r4", 1, gone, 1);
  lib.region("proof_twin_regions", "r0", 2, c1, 0);  // another item
  lib.sql(fmt::format("DELETE FROM comments WHERE id={}", gone));
  auto regions = list_item_proof_regions(*lib.db, 1);
  ASSERT_TRUE(regions) << regions.error().display();
  EXPECT_EQ(remote_ids(*regions), (std::vector<std::string>{"r1", "r2", "r5"}));
  // The insert names no shape, and the region reads back as "ellipse".
  EXPECT_EQ((*regions)[0], (ItemProofRegion{"r1", c3, 1, 0.5, 0.25, 0.125, "ellipse", "note r1", std::nullopt}));
  EXPECT_EQ((*regions)[1].author, std::optional<std::string>("An"));
  EXPECT_TRUE(list_item_proof_regions(*lib.db, 3)->empty());
  EXPECT_TRUE(list_item_proof_regions(*lib.db, 999)->empty());
}

TEST(ProofNotesAndRegions, NotesAndNotedItems) {
  NotesLib lib;
  EXPECT_TRUE(list_items_with_proof_notes(*lib.db)->empty());
  // This comment has the lowest id and the latest time, so a listing by id would put it first. The
  // expected order follows the times 1, 5, 5, 9, with the id deciding between the two at 5.
  const std::int64_t late = lib.comment(2, "late", 9, false);
  lib.comment(2, "first", 1, false);
  lib.comment(2, "same time, lower id", 5, false);
  lib.comment(2, "same time, higher id", 5, false);
  lib.comment(2, "a region", 2, true);
  lib.comment(2, "the studio's own", 3, false, "local");
  lib.comment(3, "only a box", 1, true);
  lib.comment(1, "local only", 1, false, "local");
  EXPECT_EQ(*list_item_proof_notes(*lib.db, 2),
            (std::vector<std::string>{"first", "same time, lower id", "same time, higher id", "late"}));
  EXPECT_TRUE(list_item_proof_notes(*lib.db, 3)->empty());
  // Item 3 has just a box comment: it has no notes to list but still counts as an item with proof
  // notes. Item 1, whose comment has the source local, doesn't count.
  EXPECT_EQ(*list_items_with_proof_notes(*lib.db), (std::vector<std::int64_t>{2, 3}));
  lib.sql(fmt::format("DELETE FROM comments WHERE id={}", late));
  EXPECT_EQ(list_item_proof_notes(*lib.db, 2)->size(), 3u);
}

// ---- stars ----

TEST(ProofStars, AlbumItemRatings) {
  ProofLibrary lib;
  const std::pair<int, int> items[] = {{1, 3}, {2, 5}, {3, 0}, {4, 2},  {5, 4},
                                       {6, 0}, {7, 0}, {8, 9}, {9, -2}, {10, 1}};
  for (auto [id, rating] : items) lib.add(id, fmt::format("{}.jpg", id), rating);
  const std::int64_t album = lib.album();
  // The photo's own stars come first, so item 1 gives 3 although its twin has 5. When the own item
  // has 0 the best twin counts, so item 3 below gives 4, the larger of 2 and 4.
  const std::int64_t own = lib.photo(album, 1, 0);  // 3 stars, twins hold 5
  lib.twin(own, 2);
  const std::int64_t none = lib.photo(album, 3, 1);  // no stars, twins 2 and 4
  lib.twin(none, 4);
  lib.twin(none, 5);
  const std::int64_t starless = lib.photo(album, 6, 2);  // neither
  lib.twin(starless, 7);
  lib.photo(album, 8, 3);             // 9 stars: 5
  lib.photo(album, 9, 4);             // negative: left out
  lib.photo(album, std::nullopt, 5);  // item deleted
  const std::int64_t other = lib.album("{}", "B");
  lib.photo(other, 10, 0);
  auto stars = album_item_ratings(*lib.db, album);
  ASSERT_TRUE(stars) << stars.error().display();
  // The order of the result is no part of this test, so it is sorted before the comparison.
  std::sort(stars->begin(), stars->end(), [](const auto& a, const auto& b) { return a.item_id < b.item_id; });
  EXPECT_EQ(*stars, (std::vector<ProofItemStars>{{1, 3}, {3, 4}, {8, 5}}));
  EXPECT_TRUE(album_item_ratings(*lib.db, 999)->empty());
}

TEST(ProofStars, PublishedAlbumsOfChangedItems) {
  ProofLibrary lib;
  for (auto [id, rating] : {std::pair{1, 3}, {2, 0}, {3, 7}, {4, -1}, {5, 2}})
    lib.add(id, fmt::format("{}.jpg", id), rating);
  struct A {
    const char* status;
    const char* remote;
  };
  std::vector<std::int64_t> albums;
  // The first two albums are the ones expected in the results: the status has to be published or
  // closed, and a remote id has to be set. The last album is published but has no remote id, so it
  // stays out.
  for (const A& a : {A{"published", "pub"}, A{"closed", "clo"}, A{"draft", "dra"}, A{"uploading", "upl"},
                     A{"deleted", "del"}, A{"published", nullptr}}) {
    const std::int64_t id = lib.album("{}", a.status, 1, a.status);
    if (a.remote) lib.sql(fmt::format("UPDATE proof_albums SET remote_id='{}' WHERE id={}", a.remote, id));
    const std::int64_t p = lib.photo(id, 1, 0);
    lib.twin(p, 3);
    albums.push_back(id);
  }
  const std::int64_t p4 = lib.photo(albums[0], 4, 1);
  lib.twin(p4, 5);
  const std::int64_t orphan = lib.photo(albums[0], std::nullopt, 2);
  lib.twin(orphan, 2);
  auto text = [&](std::vector<std::int64_t> ids) {
    auto r = list_item_published_albums(*lib.db, ids);
    EXPECT_TRUE(r) << r.error().display();
    std::string out;
    if (r)
      for (const auto& s : *r) out += fmt::format("{}:{}:{} ", s.album_remote_id, s.item_id, s.stars);
    return out;
  };
  EXPECT_EQ(text({1}), "pub:1:3 clo:1:3 ");
  EXPECT_EQ(text({3}), "pub:1:5 clo:1:5 ");  // only a twin: the photo's item, the twin's stars capped
  // Each changed item gives its own entries, in the order asked for. Item 1 and its twin 3 both
  // report under item 1, first with 3 stars and then with 5, and the two are not merged here.
  EXPECT_EQ(text({1, 3}), "pub:1:3 clo:1:3 pub:1:5 clo:1:5 ");
  // Where album_item_ratings leaves a negative rating out, this listing reports 0. Twin 5 reports
  // its 2 stars under item 4.
  EXPECT_EQ(text({4, 5}), "pub:4:0 pub:4:2 ");  // a negative rating reads 0
  EXPECT_EQ(text({2}), "");                     // the twin of a photo without item
  EXPECT_EQ(text({}), "");
  EXPECT_EQ(text({99}), "");
}

// Kept stars live under each album's server and id: two servers' albums of
// one id stay apart, a later change replaces a value, an answer for an older
// value leaves the newer one, and a deleted album takes its stars along.
TEST(ProofStars, KeptStarsByServerAndAlbumUntilAnswered) {
  ProofLibrary lib;
  for (auto [id, rating] : {std::pair{1, 3}, {2, 4}, {3, 5}, {4, 1}}) lib.add(id, fmt::format("{}.jpg", id), rating);
  const std::int64_t a = lib.album("{}", "A", 1, "published");
  const std::int64_t b = lib.album("{}", "B", 2, "published");
  lib.sql(fmt::format("UPDATE proof_albums SET server_url='https://a.example', remote_id='al1' WHERE id={}", a));
  lib.sql(fmt::format("UPDATE proof_albums SET server_url='https://b.example', remote_id='al1' WHERE id={}", b));
  lib.photo(a, 1, 0);
  const std::int64_t a2 = lib.photo(a, 2, 1);
  lib.twin(a2, 3);
  lib.photo(b, 4, 0);
  const auto text = [&] {
    auto kept = list_unsent_proof_stars(*lib.db);
    EXPECT_TRUE(kept) << kept.error().display();
    std::string out;
    if (kept)
      for (const UnsentAlbumStars& s : *kept) {
        out += fmt::format("{} {} {}:", s.server_url, s.remote_id, s.album_id);
        for (const auto& [item, stars] : s.stars) out += fmt::format(" {}={}", item, stars);
        out += "; ";
      }
    return out;
  };
  const std::vector<std::int64_t> all{1, 2, 4, 3};
  // The 4 counts the changes taken, not the entries that remain: items 2 and 3 both write to the
  // entry of item 2, first 4 and then 5, which leaves three entries.
  EXPECT_EQ(*keep_unsent_proof_stars(*lib.db, all), 4u);
  // The twin came after its photo's item in the change: its stars hold.
  EXPECT_EQ(text(), fmt::format("https://a.example al1 {}: 1=3 2=5; https://b.example al1 {}: 4=1; ", a, b));

  // These are the item and star pairs as they were sent. Item 1 then drops to 1 star and is kept
  // again before the answer, so (1, 3) no longer matches and its entry stays, while (2, 5) matches
  // and is forgotten.
  const std::vector<std::pair<std::int64_t, std::int64_t>> sent{{1, 3}, {2, 5}};
  lib.sql("UPDATE items SET rating=1 WHERE id=1");
  const std::vector<std::int64_t> one{1};
  ASSERT_TRUE(keep_unsent_proof_stars(*lib.db, one));
  // The answer for what was sent before the change leaves the newer stars.
  ASSERT_TRUE(forget_answered_proof_stars(*lib.db, "https://a.example", "al1", sent));
  EXPECT_EQ(text(), fmt::format("https://a.example al1 {}: 1=1; https://b.example al1 {}: 4=1; ", a, b));
  // An answer names one server's album only.
  const std::vector<std::pair<std::int64_t, std::int64_t>> four{{4, 1}, {1, 1}};
  // The pair (1, 1) equals what is kept for the first server's album, but the answer names the
  // second server, so just that album's 4=1 goes.
  ASSERT_TRUE(forget_answered_proof_stars(*lib.db, "https://b.example", "al1", four));
  EXPECT_EQ(text(), fmt::format("https://a.example al1 {}: 1=1; ", a));
  lib.sql(fmt::format("DELETE FROM proof_albums WHERE id={}", a));
  EXPECT_EQ(text(), "");

  // What an earlier version kept: item ids only, a damaged entry among them.
  lib.sql(R"(INSERT INTO settings(key,value) VALUES('proof_stars_unsent','[4,"x",99,4]'))");
  // One item is taken up: "x" is no id, item 99 doesn't exist and the second 4 repeats the first.
  // The stars come from the item's present rating, which is 1.
  EXPECT_EQ(*take_up_unsent_star_items(*lib.db), 1u);
  EXPECT_EQ(text(), fmt::format("https://b.example al1 {}: 4=1; ", b));
  EXPECT_EQ(lib.count("settings WHERE key='proof_stars_unsent'"), 0);
  EXPECT_EQ(*take_up_unsent_star_items(*lib.db), 0u);
  // Text that can't be parsed counts 0 and is removed as well, so the next run doesn't meet it
  // again.
  lib.sql("INSERT INTO settings(key,value) VALUES('proof_stars_unsent','not json')");
  EXPECT_EQ(*take_up_unsent_star_items(*lib.db), 0u);
  EXPECT_EQ(lib.count("settings WHERE key='proof_stars_unsent'"), 0);
}

// ---- the round summary ----

TEST(ProofRoundSummaryOf, LatestRoundFigures) {
  EXPECT_EQ(summarize_latest_round({}), std::nullopt);
  ProofSubmission older;
  older.seq = 5;
  older.pickedCount = 99;
  ProofSubmission latest;
  latest.seq = 3;
  std::vector<ProofSubmission> list{older, latest};
  EXPECT_EQ(summarize_latest_round(list)->picked, 99);  // seq 5 is the latest, whatever the order

  ProofSubmission a;
  a.seq = 7;
  a.submittedAt = 1234;
  a.client.displayName = "  \u202eAn\t ";
  a.generalNote = " \n ";
  a.pickedCount = 4;
  auto photo = [](std::optional<bool> heart, bool picked, bool liked, const char* note, int regions) {
    ProofResultPhoto p;
    p.heart = heart;
    p.picked = picked;
    p.liked = liked;
    p.note = note;
    p.regions.resize(static_cast<std::size_t>(regions));
    return p;
  };
  // Three photos have heart true, and the second, third and seventh have no heart given but are
  // picked or liked, which makes 6. The fourth's heart false outweighs its other marks. Notes come
  // to 2, since U+3000 is blank, and regions to 2 + 1 + 3 = 6.
  a.photos = {photo(true, false, false, " x ", 2),
              photo(std::nullopt, true, false, "", 0),
              photo(std::nullopt, false, true, "\u3000", 1),
              photo(false, true, true, "n", 0),
              photo(true, false, false, "", 0),
              photo(true, false, false, "", 0),
              photo(std::nullopt, true, true, "", 3)};
  // Both rounds have seq 7, and the one later in the list wins; taking the earlier one would give
  // 1000 picked.
  ProofSubmission same_seq_earlier = a;
  same_seq_earlier.pickedCount = 1000;
  std::vector<ProofSubmission> rounds{same_seq_earlier, a};
  auto s = summarize_latest_round(rounds);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (ProofRoundSummary{7, 1234, "An", 2, 6, 2, 6, 3, false}));
  // The picked figure is the larger of pickedCount and the hearts counted from the photos: above,
  // 4 and 6 gave 6, and here 8 and 6 give 8. A name that is blank after trimming reads as not
  // given.
  a.pickedCount = 8;
  a.client.displayName = " \t";
  a.generalNote = "ok";
  std::vector<ProofSubmission> one{a};
  EXPECT_EQ(*summarize_latest_round(one), (ProofRoundSummary{7, 1234, std::nullopt, 1, 8, 2, 6, 3, true}));
}

}  // namespace
