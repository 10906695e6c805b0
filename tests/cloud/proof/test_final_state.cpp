// The final-delivery state of an album and the log of its review.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/proof/final_log.hpp"
#include "cloud/proof/final_state.hpp"
#include "tests/cloud/proof/reply_cases.hpp"

using namespace marlun::proof;
using marlun::testing::expect_replies;
using marlun::testing::read_ok;

namespace {

// A photo with its five required members, left open for more.
const std::string kPhoto = R"({"photoId":"p","quarnItemId":7,"fileName":"a.jpg","version":1,"state":"ok")";

std::string final_with(const std::string& photo) {
  // The text before the photo is 51 bytes long, so a photo starts at column 52, and a bare null in
  // its place is refused at column 55.
  return R"({"albumId":"a","phase":"final","round":1,"photos":[)" + photo + "]}";
}

// Adds the review to the 74 bytes of kPhoto and closes the photo. A review starts at column 142,
// so the 50 bytes of the first review in the table are refused at 191, their closing brace.
std::string with_review(const std::string& review) { return final_with(kPhoto + R"(,"latestReview":)" + review + "}"); }

}  // namespace

TEST(ProofFinalState, PhotoTable) {
  // Failures are reported where they occur, however deep: in the photo, its staged version or its
  // review. A photo cut after eight elements lacks its state, a review cut after seven lacks its
  // time, and neither has a default. Null is refused for comments, regions, client and counts,
  // though comments and counts may be missing. The second version is a duplicate because kPhoto
  // already carries one.
  expect_replies<StudioFinal>({
      {final_with(kPhoto + "}"), "ok"},
      {final_with(R"({"photoId":"p","quarnItemId":7,"fileName":"a.jpg","version":1})"),
       "missing field `state` at line 1 column 113"},
      {final_with(kPhoto + R"(,"staged":{"version":2,"quickHash":"h"}})"),
       "missing field `status` at line 1 column 164"},
      {with_review(R"({"reviewId":"r","version":1,"verdict":"ok","at":3})"),
       "missing field `client` at line 1 column 191"},
      {with_review(R"({"reviewId":"r","version":1,"verdict":"ok","regions":null,"client":["c"],"at":3})"),
       "invalid type: null, expected a sequence at line 1 column 198"},
      {with_review(R"({"reviewId":"r","version":1,"verdict":"ok","client":null,"at":3})"),
       "invalid type: null, expected struct ClientRef at line 1 column 197"},
      {with_review(R"(["r",1,"changes","",[],"link",["c"]])"),
       "invalid length 7, expected struct FinalReview with 8 elements at line 1 column 177"},
      {final_with(kPhoto + R"(,"comments":null})"), "invalid type: null, expected i64 at line 1 column 141"},
      {final_with(R"({"photoId":"p","quarnItemId":7,"fileName":"a.jpg","version":1.5,"state":"ok"})"),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 114"},
      {final_with(R"({"photoId":"p","quarnItemId":9223372036854775808,"fileName":"a.jpg","version":1,"state":"ok"})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 99"},
      {final_with(kPhoto + R"(,"version":2})"), "duplicate field `version` at line 1 column 135"},
      {final_with("null"), "invalid type: null, expected struct StudioFinalPhoto at line 1 column 55"},
      {final_with(R"(["p",7,null,"a.jpg","",1,null,null])"),
       "invalid length 8, expected struct StudioFinalPhoto with 11 elements at line 1 column 86"},
      {R"({"albumId":"a","phase":"final","round":1,"photos":null})",
       "invalid type: null, expected a sequence at line 1 column 54"},
      {R"({"albumId":"a","phase":"final","round":1,"counts":null,"photos":[]})",
       "invalid type: null, expected struct FinalCounts at line 1 column 54"},
      {R"({"albumId":"a","phase":"final","photos":[]})", "missing field `round` at line 1 column 43"},
  });
}

TEST(ProofFinalState, DefaultsNullsAndArrayForms) {
  const StudioFinal bare = read_ok<StudioFinal>(final_with(kPhoto + "}"));
  // A reply without counts gives the same record as one with all counts at 0, so the two cannot be
  // told apart after reading.
  EXPECT_EQ(bare.counts, FinalCounts{});
  EXPECT_EQ(bare.unread, 0);
  EXPECT_FALSE(bare.delivery || bare.approved_at || bare.approval_digest);
  ASSERT_EQ(bare.photos.size(), 1u);
  const StudioFinalPhoto& p = bare.photos[0];
  // These four are optional and stay absent, while rel_dir and comments below have plain defaults,
  // an empty text and 0.
  EXPECT_FALSE(p.source_quarn_item_id || p.quick_hash || p.staged || p.latest_review);
  EXPECT_EQ(p.rel_dir, "");
  EXPECT_EQ(p.comments, 0);
  // Null and missing read alike for the optional members.
  EXPECT_EQ(read_ok<StudioFinal>(final_with(
                kPhoto + R"(,"latestReview":null,"staged":null,"sourceQuarnItemId":null,"thumbhash":{"a":[1]}})")),
            bare);
  EXPECT_EQ(read_ok<StudioFinal>(R"({"albumId":"a","phase":"final","round":1,"delivery":null,"photos":[]})").delivery,
            std::nullopt);
  // The record can also be read for an album whose phase is not final, with round 0 and no photos;
  // the reader ties neither value to the other.
  EXPECT_TRUE(read_ok<StudioFinal>(R"({"albumId":"a","phase":"select","round":0,"photos":[]})").photos.empty());

  // Nine elements end at `state`; `latestReview` and `comments` may be cut.
  const StudioFinalPhoto nine =
      read_ok<StudioFinal>(final_with(R"(["p",7,null,"a.jpg","",1,null,null,"ok"])")).photos.at(0);
  // Compares the array form with the object form read at the top: the same photo must come out
  // equal, whichever form it was sent in.
  EXPECT_EQ(nine, p);
  // Uses the array form at nearly every level with all places filled, and values that differ from
  // their neighbours, so that a shifted position shows. Among the regions one is an array and one
  // an object, as the two forms may mix within a list. In the photo, 8 is its own item and 6 the
  // source item.
  const StudioFinal full = read_ok<StudioFinal>(
      R"(["a","final",2,1700,"ABC-1",{"url":"https://d/x","scope":"final+originals","files":3,"bytes":9,"at":4},)"
      R"([3,1,1,0,1],5,[["q",8,6,"b.jpg","sub",3,"0123456789abcdef",[4,"staged","h4"],"changes",)"
      R"(["r",3,"changes","too dark",[[0.25,0,1,0.5],{"x":1,"y":2,"w":3,"h":4,"shape":"rect","note":"n"}],"link",)"
      R"(["c"],99],2]]])");
  EXPECT_EQ(full.approval_digest, "ABC-1");
  EXPECT_EQ(full.delivery->scope, "final+originals");
  EXPECT_EQ(full.counts, (FinalCounts{3, 1, 1, 0, 1}));
  // An ASSERT leaves the test when it fails, so the element below is never taken from an empty
  // list. The check on latest_review guards the dereferences after it in the same way.
  ASSERT_EQ(full.photos.size(), 1u);
  const StudioFinalPhoto& q = full.photos[0];
  EXPECT_EQ(q.source_quarn_item_id, 6);
  EXPECT_EQ(q.staged, (StagedVersion{4, "staged", "h4"}));
  ASSERT_TRUE(q.latest_review);
  // The client was sent as ["c"]: its second element may be cut, unlike in a LiveClient, whose
  // array form needs all three.
  EXPECT_EQ(q.latest_review->client, (ClientRef{"c", std::nullopt}));
  // The first region has only four elements, so its shape and note are empty texts. Whole numbers
  // such as 1 are accepted for the coordinates and stored as floating point.
  EXPECT_EQ(q.latest_review->regions, (std::vector<FinalRegion>{{0.25, 0, 1, 0.5, "", ""}, {1, 2, 3, 4, "rect", "n"}}));
  EXPECT_EQ(q.comments, 2);
}

TEST(ProofFinalState, OnlyTheFourKnownStatesAreCopied) {
  // The item numbers 1 to 6 follow the order of the photos, so the pairs in the result show which
  // ones were taken. Each state also tests the comparison: "OK" differs from "ok" only in case.
  const StudioFinal f =
      read_ok<StudioFinal>(R"({"albumId":"a","phase":"final","round":1,"photos":[)"
                           R"(["p1",1,null,"a","",1,null,null,"ok"],["p2",2,null,"b","",1,null,null,"approved"],)"
                           R"(["p3",3,null,"c","",1,null,null,"OK"],["p4",4,null,"d","",1,null,null,"changes"],)"
                           R"(["p5",5,null,"e","",1,null,null,"updated"],["p6",6,null,"f","",1,null,null,"none"]]})");
  // The others are still read and passed on as they came.
  EXPECT_EQ(f.photos[2].state, "OK");
  using State = std::pair<std::int64_t, std::string>;
  // Each pair is the photo's own item number and its state, in the order of the photos. Items 2
  // and 3 are left out because "approved" and "OK" are not among the known states; "none" is one
  // of them and stays.
  EXPECT_EQ(known_final_states(f), (std::vector<State>{{1, "ok"}, {4, "changes"}, {5, "updated"}, {6, "none"}}));
}

TEST(ProofFinalState, Regions) {
  using Regions = std::vector<FinalRegion>;
  // A list of regions can be read on its own as a whole reply. All four coordinates are required,
  // in both forms. A coordinate may be a whole number, but a number in quotes is refused, and so
  // is a number as a note.
  expect_replies<Regions>({
      {"[]", "ok"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {R"([{"x":0.25,"y":0,"w":1}])", "missing field `h` at line 1 column 23"},
      {R"([{"x":0.25,"y":0,"w":1,"h":0.5,"note":7}])",
       "invalid type: integer `7`, expected a string at line 1 column 39"},
      {R"([[1,2,3]])", "invalid length 3, expected struct FinalRegion with 6 elements at line 1 column 8"},
      {R"([{"x":"1","y":0,"w":1,"h":1}])", "invalid type: string \"1\", expected f64 at line 1 column 9"},
  });
  // Shape and note were not sent and read as empty texts; a region has no separate state for an
  // absent one.
  EXPECT_EQ(read_ok<Regions>(R"([{"x":0.25,"y":0,"w":1,"h":0.5}])"), (Regions{{0.25, 0, 1, 0.5, "", ""}}));
}

TEST(ProofFinalState, ARegionWithANullNoteHasNoNote) {
  // Checks the null note within a full reply and in both forms, the object and the six-element
  // array. It reads as an empty text, the same as a missing note, whereas null for a plain counter
  // such as comments is refused.
  const StudioFinal f = read_ok<StudioFinal>(
      with_review(R"({"reviewId":"r","version":1,"verdict":"changes","client":["c"],"at":3,"regions":[)"
                  R"({"x":0.1,"y":0.2,"w":0.3,"h":0.4,"shape":"rect","note":null},[0.5,0.5,0.1,0.1,"ring",null]]})"));
  ASSERT_TRUE(f.photos.at(0).latest_review);
  EXPECT_EQ(f.photos[0].latest_review->regions,
            (std::vector<FinalRegion>{{0.1, 0.2, 0.3, 0.4, "rect", ""}, {0.5, 0.5, 0.1, 0.1, "ring", ""}}));
}

TEST(ProofFinalLog, ItemTable) {
  // A whole log item in array form. The actor is the tenth and last element and is required, so
  // this form cannot be cut anywhere: with nine elements it is refused, even though most places
  // before the actor may hold null.
  const std::string ten = R"([1,2,"final.review","p",1,2,"changes","n",null,{"type":"client"}])";
  // An item needs only id, at, kind and by. The actor in turn needs its type, and its array form
  // may end right after it, as ["client"] does. A round of 1.0 is refused because a fraction is
  // never taken for an i64, whatever its value.
  expect_replies<FinalLog>({
      {"{\"items\":[" + ten + "]}", "ok"},
      {R"({"items":[[1,2,"final.review","p",1,2,"changes","n",null]]})",
       "invalid length 9, expected struct FinalLogItem with 10 elements at line 1 column 57"},
      {R"({"items":[{"id":1,"at":2}]})", "missing field `kind` at line 1 column 25"},
      {R"({"items":[{"id":1,"at":2,"kind":"k","by":null}]})",
       "invalid type: null, expected struct LogActor at line 1 column 45"},
      {R"({"items":[{"id":1,"at":2,"kind":"k","by":{"id":"x"}}]})", "missing field `type` at line 1 column 51"},
      {R"({"items":[{"id":1,"at":2,"kind":"k","by":["client"],"regions":{"x":1}}]})",
       "invalid type: map, expected a sequence at line 1 column 62"},
      {R"({"items":[{"id":1,"at":2,"kind":"k","by":["client"],"round":1.0}]})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 63"},
      {R"({"items":[null]})", "invalid type: null, expected struct FinalLogItem at line 1 column 14"},
      {R"({"items":[],"more":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"more":true})", "missing field `items` at line 1 column 13"},
  });
  // Mixes two items in object form with one in array form. The first two share the id 4 and their
  // times run backwards, 2 and then 1, so a reader that sorted the items or merged equal ids would
  // fail the checks below.
  const FinalLog page = read_ok<FinalLog>(
      R"({"more":true,"items":[{"id":4,"at":2,"kind":"final.round_sent","by":{"type":"studio"}},)"
      R"({"id":4,"at":1,"kind":"final.review","verdict":"changes","regions":[],"by":["client","c1"]},)" +
      ten + "]}");
  EXPECT_TRUE(page.more);
  ASSERT_EQ(page.items.size(), 3u);
  // In the order sent, repeated ids and all.
  EXPECT_EQ(page.items[0].at, 2);
  EXPECT_EQ(page.items[1].id, 4);
  const FinalLogItem& bare = page.items[0];
  // In a log item every one of these is optional, the note too. An absent note is therefore
  // distinct from an empty one here, unlike the note of a region.
  EXPECT_FALSE(bare.photo_id || bare.round || bare.version || bare.verdict || bare.note || bare.regions);
  EXPECT_EQ(bare.by, (LogActor{"studio", std::nullopt, std::nullopt}));
  // An empty list that was sent stays a list that is present. It differs from the null regions of
  // the third item, which read as absent in the last check.
  EXPECT_EQ(page.items[1].regions, std::vector<FinalRegion>{});
  EXPECT_EQ(page.items[1].by, (LogActor{"client", "c1", std::nullopt}));
  EXPECT_EQ(page.items[2].note, "n");
  EXPECT_EQ(page.items[2].regions, std::nullopt);
}
