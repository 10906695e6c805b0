// The change feed, the live activity of an album and the verdict counts.
#include <string>

#include <gtest/gtest.h>

#include "cloud/proof/changes.hpp"
#include "tests/cloud/proof/reply_cases.hpp"

using namespace marlun::proof;
using marlun::testing::expect_replies;
using marlun::testing::nested_arrays;
using marlun::testing::read_ok;

namespace {

// Holds the five required members and no closing brace, so each case adds what it needs and closes
// the object itself.
const std::string kEntry = R"({"id":"a","status":"live","rev":3,"latestSeq":4,"updatedAt":5)";

// The text before the entry is 24 bytes long, so the entry starts at column 25 and kEntry, 61
// bytes, ends at column 85. The columns in the table follow from that: ,"phase":null adds 13 bytes
// and is refused at column 98.
std::string feed(const std::string& entry) { return R"({"cursor":"c","albums":[)" + entry + "]}"; }

}  // namespace

TEST(ProofChanges, ChangeFeedTable) {
  // Null is refused for phase although the member may be missing. The value nope starts like null
  // and fails at its second letter, column 85 + 9 + 2 = 96. The array with four elements stops
  // short of updatedAt, the last of the required five.
  expect_replies<Changes>({
      {feed(kEntry + "}"), "ok"},
      {feed(kEntry + R"(,"phase":null})"), "invalid type: null, expected a string at line 1 column 98"},
      // status comes before rev in the table.
      {feed(R"({"id":"a","latestSeq":4,"updatedAt":5})"), "missing field `status` at line 1 column 62"},
      {feed(kEntry + R"(,"latestSeq":4})"), "duplicate field `latestSeq` at line 1 column 97"},
      {feed(R"(["a","live",3,4])"),
       "invalid length 4, expected struct ChangedAlbum with 14 elements at line 1 column 40"},
      {feed(kEntry + R"(,"final":"x"})"),
       "invalid type: string \"x\", expected struct ChangedFinal at line 1 column 97"},
      {feed(kEntry + R"(,"final":nope})"), "expected ident at line 1 column 96"},
      {feed("null"), "invalid type: null, expected struct ChangedAlbum at line 1 column 28"},
      {R"({"cursor":"c","albums":null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"cursor":"c","more":null,"albums":[]})", "invalid type: null, expected a boolean at line 1 column 25"},
      {R"({"albums":[]})", "missing field `cursor` at line 1 column 13"},
  });
}

TEST(ProofChanges, EntryDefaultsAndTheFinalBlock) {
  // The entry is copied out of the feed. The feed is a temporary that ends with this statement, so
  // a reference to its element would dangle in the checks below.
  const ChangedAlbum bare = read_ok<Changes>(feed(kEntry + "}")).albums.at(0);
  // A missing phase reads as "select", not as an empty text.
  EXPECT_EQ(bare.phase, "select");
  EXPECT_EQ(bare.heart_count + bare.print_count + bare.final_round + bare.unread, 0);
  EXPECT_FALSE(bare.last_activity_at || bare.last_message_at || bare.last_review_at || bare.final);
  // Five elements read like the five required keys.
  EXPECT_EQ(read_ok<Changes>(feed(R"(["a","live",3,4,5])")).albums.at(0), bare);

  EXPECT_EQ(read_ok<Changes>(feed(kEntry + R"(,"phase":"final"})")).albums.at(0).phase, "final");
  EXPECT_FALSE(read_ok<Changes>(feed(kEntry + R"(,"final":null})")).albums.at(0).final);
  // An empty object is a final block with all its defaults, which differs from no block at all.
  // Null, one line up, means no block.
  EXPECT_EQ(read_ok<Changes>(feed(kEntry + R"(,"final":{}})")).albums.at(0).final, ChangedFinal{});
  // The array form of the block may be cut after any leading part shown here: two numbers fill the
  // first two counts and the rest keep their defaults.
  EXPECT_EQ(read_ok<Changes>(feed(kEntry + R"(,"final":[4,1]})")).albums.at(0).final,
            (ChangedFinal{4, 1, 0, 0, 0, std::nullopt}));
  // A key that differs only in case belongs to nobody.
  EXPECT_FALSE(read_ok<Changes>(feed(kEntry + R"(,"Final":{"total":1}})")).albums.at(0).final);

  // The entry uses all 14 places of the array form, and its numbers run from 1 to 11, so a value
  // read into the wrong member shows up at once. The block at the end is an object within an
  // array, since each record may choose its own form. The feed's members also come in another
  // order than in the table.
  const Changes page = read_ok<Changes>(
      R"({"more":true,"cursor":"c9","albums":[["b","archived",1,2,3,4,5,6,"final",7,8,9,10,{"approvedAt":11}]]})");
  EXPECT_TRUE(page.more);
  ASSERT_EQ(page.albums.size(), 1u);
  const ChangedAlbum& full = page.albums[0];
  EXPECT_EQ(full.last_activity_at, 6);
  EXPECT_EQ(full.final_round, 7);
  EXPECT_EQ(full.last_review_at, 10);
  EXPECT_EQ(full.final, (ChangedFinal{0, 0, 0, 0, 0, 11}));
  // An empty cursor and an empty list are both valid; only leaving the members out is refused.
  EXPECT_TRUE(read_ok<Changes>(R"({"cursor":"","albums":[]})").albums.empty());
}

TEST(ProofChanges, ResultsAndLiveActivity) {
  // 38 bytes, left open. Closed at once, it fails at column 39 for want of submissions.
  const std::string head = R"({"albumId":"a","since":0,"latestSeq":1)";
  // The live block may be left out and then equals a default Live, as checked below, but null is
  // refused for it and for its clients. A client in array form needs all three elements, with null
  // for the ones it lacks.
  expect_replies<Results>({
      {head + R"(,"live":null,"submissions":[]})", "invalid type: null, expected struct Live at line 1 column 50"},
      {head + "}", "missing field `submissions` at line 1 column 39"},
      {head + R"(,"live":{"clients":null},"submissions":[]})",
       "invalid type: null, expected a sequence at line 1 column 61"},
      {head + R"(,"live":{"clients":[{"displayName":"An"}]},"submissions":[]})",
       "missing field `id` at line 1 column 78"},
      {head + R"(,"live":{"clients":[["v1"]]},"submissions":[]})",
       "invalid length 1, expected struct LiveClient with 3 elements at line 1 column 64"},
  });
  const Results none = read_ok<Results>(head + R"(,"submissions":[]})");
  EXPECT_EQ(none.live, Live{});
  const Results r = read_ok<Results>(
      head + R"(,"live":[2,5,null,[["v1",null,null],{"id":"v2","displayName":"Bình","lastSeenAt":9}]],)" +
      R"("submissions":[{"seq":2,"b":[1,-1,1.5],"a":null,"seq":3},"x",true,18446744073709551615]})");
  EXPECT_EQ(r.live.rev, 2);
  EXPECT_EQ(r.live.picked_count, 5);
  ASSERT_EQ(r.live.clients.size(), 2u);
  EXPECT_EQ(r.live.clients[0], (LiveClient{"v1", std::nullopt, std::nullopt}));
  EXPECT_EQ(r.live.clients[1], (LiveClient{"v2", "Bình", 9}));
  // Untyped values: keys in byte order, the last of a repeated one; numbers keep their kind.
  ASSERT_EQ(r.submissions.size(), 4u);
  // A submission is kept as an untyped value, so a repeated seq is no error and the later 3 wins
  // over 2. In a typed record the same repeat is refused as a duplicate field.
  EXPECT_EQ(marlun::json::to_text(r.submissions[0]), R"({"a":null,"b":[1,-1,1.5],"seq":3})");
  EXPECT_EQ(r.submissions[0].find("b")->as_array()[1].kind(), marlun::json::Value::Kind::Int);
  // The largest 64-bit unsigned number survives here, while a typed i64 member refuses anything
  // above 9223372036854775807.
  EXPECT_EQ(r.submissions[3].as_uint(), 18446744073709551615u);
}

TEST(ProofChanges, UntypedMembersCountTheirLevelsAndUnknownOnesDoNot) {
  // The reply is level 1 and `submissions` level 2: the 126th bracket of
  // its element opens level 128.
  const std::string head = R"({"albumId":"a","since":0,"latestSeq":1,"submissions":[)";
  // The k-th bracket after the head opens level k + 2, and the reader stops at the bracket that
  // would open level 128: k = 126, hence head.size() + 126.
  EXPECT_EQ(marlun::testing::reply_outcome<Results>(head + nested_arrays(200) + "]}"),
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 126));
  // 125 brackets reach level 127, the deepest one allowed.
  EXPECT_EQ(marlun::testing::reply_outcome<Results>(head + nested_arrays(125) + "]}"), "ok");
  // The same 200 levels pass in a member the record does not know, because a skipped value has no
  // such limit.
  EXPECT_EQ(marlun::testing::reply_outcome<Results>(R"({"albumId":"a","skip":)" + nested_arrays(200) +
                                                    R"(,"since":0,"latestSeq":1,"submissions":[]})"),
            "ok");
}

TEST(ProofChanges, FinalCounts) {
  expect_replies<FinalCounts>({
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"total":null})", "invalid type: null, expected i64 at line 1 column 13"},
      {"null", "invalid type: null, expected struct FinalCounts at line 1 column 4"},
  });
  // A cut array fills the counts from the front and leaves the remaining two at 0.
  EXPECT_EQ(read_ok<FinalCounts>("[5,1,2]"), (FinalCounts{5, 1, 2, 0, 0}));
}
