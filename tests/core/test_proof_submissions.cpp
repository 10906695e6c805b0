// The client round records: a stored round text read as it runs, a reply's
// submission read from its parsed value, the written form, and the apply
// report's text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/value.hpp"
#include "core/proof/apply_report.hpp"
#include "core/proof/submissions.hpp"
#include "tests/core/proof_fixture.hpp"

using namespace marlun;

namespace {

// Gives "read" on success and the displayed error otherwise, so one string comparison covers both
// outcomes and an accepted text can be checked with the same helper as a refused one.
std::string read_error(std::string_view text) {
  auto r = proof_submission_from_json_text(text);
  return r ? std::string("read") : r.error().display();
}

// Parses the text first and hands the finished value to the reader, so the reader's messages have
// no text position to quote. A syntax fault gets the prefix "parse: ", which keeps it apart from a
// failure of the record reader itself.
std::string value_error(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "parse: " + v.error().display();
  auto r = proof_submission_from_value(*v);
  return r ? std::string("read") : r.error().display();
}

// Builds depth opening brackets followed by as many closing ones: nested(2) is "[[]]". The depth
// must not be negative, since it becomes a string length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(ProofSubmissionText, EmptyObjectAndEmptyArrayAreAllDefaults) {
  for (std::string_view text : {"{}", "[]", " \n\t{} \r\n"}) {
    auto r = proof_submission_from_json_text(text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, ProofSubmission{}) << text;
  }
}

TEST(ProofSubmissionText, AcceptedTexts) {
  struct Case {
    std::string text;
    ProofSubmission want;
  };
  // The expected records start from the defaults and set just what their texts give a value, so
  // the equality check also proves that members left out keep their defaults.
  ProofSubmission seq_minus_two;
  seq_minus_two.seq = -2;
  // The array form fills members by position, id first and seq second. The array may stop early;
  // the members after its end keep their defaults.
  ProofSubmission positional;
  positional.id = "s1";
  positional.seq = 7;
  ProofSubmission no_name;
  no_name.client.id = "c";
  // heart is optional, so null leaves it empty. Null for a plain member such as seq or picked is
  // an error, as RefusedTexts shows.
  ProofSubmission heart_null;
  heart_null.photos.push_back(ProofResultPhoto{.liked = true});
  // x is written as the integer 1 and still reads as the double 1.0. The reverse does not hold:
  // 3.0 for the integer seq is refused.
  ProofSubmission region;
  region.photos.push_back(ProofResultPhoto{.regions = {ProofRegion{.x = 1.0, .w = 0.25}}});
  // 9223372036854775807 is the largest signed 64-bit value. One higher is refused in RefusedTexts,
  // not wrapped or clamped.
  ProofSubmission max_item;
  max_item.photos.push_back(ProofResultPhoto{.quarnItemId = std::numeric_limits<std::int64_t>::max()});
  ProofSubmission positional_photo;
  positional_photo.photos.push_back(ProofResultPhoto{.photoId = "p", .quarnItemId = 3});
  const Case cases[] = {
      {R"({"seq":-2})", seq_minus_two},
      {R"(["s1",7])", positional},
      {R"({"client":{"id":"c","displayName":null}})", no_name},
      {R"({"photos":[{"heart":null,"liked":true}]})", heart_null},
      {R"({"photos":[{"regions":[{"x":1,"w":0.25}]}]})", region},
      {R"({"photos":[{"quarnItemId":9223372036854775807}]})", max_item},
      {R"({"photos":[["p",3]]})", positional_photo},
      // Keys differing in case, and unknown keys with nested values, are skipped.
      {R"({"Seq":5,"extra":{"a":[1,{"b":null}]},"photos":[],"more":[[[]]]})", ProofSubmission{}},
      {R"({"seq":-2}   )", seq_minus_two},
  };
  for (const Case& c : cases) {
    auto r = proof_submission_from_json_text(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ProofSubmissionText, RefusedTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the last character read when the fault was found. In
  // {"seq":3.0} the number spans columns 8 to 10, so 10 is reported; for a repeated key it is the
  // key's closing quote, column 14 in the first case. The long array has twelve elements: eleven
  // fill the record, and the twelfth, the 8 at column 30, counts as trailing.
  const Case cases[] = {
      {R"({"seq":1,"seq":2})", "duplicate field `seq` at line 1 column 14"},
      {R"({"seq":3.0})", "invalid type: floating point `3.0`, expected i64 at line 1 column 10"},
      {R"({"seq":"3"})", "invalid type: string \"3\", expected i64 at line 1 column 10"},
      {R"({"seq":null})", "invalid type: null, expected i64 at line 1 column 11"},
      {R"({"generalNote":null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"photos":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"photos":[null]})", "invalid type: null, expected struct ProofResultPhoto at line 1 column 15"},
      {R"({"photos":[{"quarnItemId":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45"},
      {R"(null)", "invalid type: null, expected struct ProofSubmission at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct ProofSubmission at line 1 column 3"},
      {R"(["a",1,2,{},4,"",5,6,7,"",[],8])", "trailing characters at line 1 column 30"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({"photos":[{"regions":[{"x":null}]}]})", "invalid type: null, expected f64 at line 1 column 32"},
      {R"({"photos":[{"picked":null}]})", "invalid type: null, expected a boolean at line 1 column 25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(ProofSubmissionText, UnknownMembersNestFreelyAndTheEarlierFaultIsReported) {
  // 127 levels in all reach: the submission is one, an unknown member may nest deeper.
  EXPECT_EQ(read_error("{\"x\":" + nested(300) + "}"), "read");
  // Of a syntax fault and the record's own failure, the earlier in the text is reported.
  EXPECT_EQ(read_error(R"({"seq":"x","junk":[[[)"), "invalid type: string \"x\", expected i64 at line 1 column 10");
  // The unclosed arrays stand before the wrong seq here, so the syntax fault wins. Just the start
  // of the message is compared, which leaves its remaining wording and its place free to change.
  EXPECT_TRUE(read_error(R"({"junk":[[[},"seq":"x"})").starts_with("expected"))
      << read_error(R"({"junk":[[[},"seq":"x"})");
}

// Members of a parsed object are visited in key order, not text order. Of the two faults in
// {"seq":"3","currency":5}, the one in currency is reported because that key sorts before seq.
TEST(ProofSubmissionValue, MessagesFollowKeyOrderWithoutPlaces) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({})", "read"},
      {R"({"seq":1,"seq":2})", "read"},  // the parse keeps the last
      {R"({"photos":[{"rating":4.0}]})", "invalid type: floating point `4.0`, expected i64"},
      {R"({"photos":[{"rating":4}]})", "read"},
      {R"({"seq":"3","currency":5})", "invalid type: integer `5`, expected a string"},
      {R"({"generalNote":null})", "invalid type: null, expected a string"},
      {R"({"photos":null})", "invalid type: null, expected a sequence"},
      {R"({"client":null})", "invalid type: null, expected struct ProofClientRef"},
      {R"({"photos":[{"picked":null}]})", "invalid type: null, expected a boolean"},
      {R"({"photos":[{"quarnItemId":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"photos":[{},{"tags":["a",1]}]})", "invalid type: integer `1`, expected a string"},
      {R"("s")", "invalid type: string \"s\", expected struct ProofSubmission"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.text), c.error) << c.text;
  // A repeated seq is refused when the text is read directly. Here the parse has already settled
  // it before the reader runs, so no error arises and seq is 2.
  auto v = json::parse_value(R"({"seq":1,"seq":2,"photos":[{"heart":false,"x":{"y":[]}}]})");
  ASSERT_TRUE(v);
  auto r = proof_submission_from_value(*v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seq, 2);
  // An explicit false must stay distinct from a heart that was absent or null, so the comparison
  // is against a filled optional.
  EXPECT_EQ(r->photos.at(0).heart, std::optional<bool>(false));
}

TEST(ProofSubmissionValue, MemberReaders) {
  // Object members are found by name, so displayName may stand before id.
  auto client = proof_client_ref_from_value(marlun::testing::parsed(R"({"displayName":null,"id":"c"})"));
  ASSERT_TRUE(client);
  EXPECT_EQ(*client, (ProofClientRef{"c", std::nullopt}));
  auto photos = proof_result_photos_from_value(marlun::testing::parsed(R"([{"heart":true},{}])"));
  ASSERT_TRUE(photos);
  EXPECT_EQ(photos->size(), 2u);
  // A default-built json::Value is null, and null is not taken as an empty list.
  EXPECT_EQ(proof_result_photos_from_value(json::Value()).error().display(), "invalid type: null, expected a sequence");
  auto regions = proof_regions_from_value(marlun::testing::parsed(R"([{"x":1,"id":"r"}])"));
  ASSERT_TRUE(regions);
  EXPECT_EQ(regions->at(0), (ProofRegion{.id = "r", .x = 1.0}));
  // One element of the wrong type fails the whole list; the "a" before it is not handed back as a
  // partial result.
  EXPECT_EQ(string_list_from_value(marlun::testing::parsed(R"(["a",1])")).error().display(),
            "invalid type: integer `1`, expected a string");
}

TEST(ProofSubmissionText, WrittenTextReadsBackEqualWithEveryMemberInOrder) {
  ProofSubmission s;
  // The quote and the line feed force escaping, which the expected start of the text shows as \"
  // and \n.
  s.id = "sub\"1\n";
  s.seq = -4;
  s.client = ProofClientRef{"c1", std::nullopt};
  s.currency = "VND";
  ProofResultPhoto p;
  p.photoId = "p1";
  p.heart = true;
  p.tags = {"A", "\u1ea2nh"};
  // 1.0 / 3 checks the digits written for a double: 0.3333333333333333 is enough to read back as
  // the same value. NaN has no JSON number form and comes out as null.
  p.regions = {ProofRegion{.id = "r", .x = 0.1, .y = 1.0 / 3, .w = std::nan(""), .h = 0.35}};
  // The default photo after the filled one shows that defaults and empty lists are written out,
  // not omitted.
  s.photos = {p, ProofResultPhoto{}};
  const std::string text = proof_submission_to_json_text(s);
  EXPECT_TRUE(
      text.starts_with(R"({"id":"sub\"1\n","seq":-4,"submittedAt":0,"client":{"id":"c1","displayName":null},"rev":0,)"))
      << text;
  EXPECT_NE(text.find(R"("x":0.1,"y":0.3333333333333333,"w":null,"h":0.35,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"photoId":"","quarnItemId":0,"quickHash":"","fileName":"","picked":false,"liked":false,)"
                      R"("heart":null,"print":false,"rating":0,"tagIds":[],"tags":[],"note":"","regions":[]})"),
            std::string::npos)
      << text;
  // This must come before the round trip. The null written for a NaN would be refused where an f64
  // is expected, and NaN never equals itself, so the records could not compare equal either.
  s.photos[0].regions[0].w = 0.5;
  auto again = proof_submission_from_json_text(proof_submission_to_json_text(s));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, s);
  // Equal records must also give equal bytes, so the text is stable when a stored record is read
  // and written again.
  EXPECT_EQ(proof_submission_to_json_text(*again), proof_submission_to_json_text(s));
}

// ---- the apply report ----

namespace {

// Fills lists, optionals and counters with values other than their defaults, so that one lost in
// writing or reading shows up as a difference. ReaderTable edits the text of this same report, so
// a value changed here must be changed in its search patterns too.
ProofApplyReport full_report() {
  ProofApplyReport r;
  r.albumLocalId = 4;
  r.albumRemoteId = "al";
  // Not in numeric order, so the expected [3,5,4] would reveal any sorting on the way.
  r.fetchedSeqs = {3, 5, 4};
  r.appliedSeq = 5;
  r.client = "An";
  r.submittedAt = 17;
  r.generalNote = "a\nb";
  r.pickedCount = -3;
  r.currency = "USD";
  // Nine different numbers, so a mix-up of two counters between writer and reader cannot pass
  // unnoticed. Their order matters as well, because ReaderTable replaces this object with the
  // array [1,2,3,4,5,6,7,8,9].
  r.changed = ProofChanged{1, 2, 3, 4, 5, 6, 7, 8, 9};
  r.conflicts = {ProofConflict{9, "a.jpg", "rating", 2, 5, "studio"}};
  r.unmatched = {ProofUnmatched{"p", 1, "b.jpg"}};
  r.rematched = {ProofRematch{"p2", std::nullopt, 8, "quickHash"}};
  r.hashChanged = {ProofHashChanged{"p3", 2, "c.jpg"}};
  r.serverHashMismatch = {"p4"};
  r.xmpWritten = 2;
  r.elapsedMs = 12;
  r.notePhotos = 1;
  r.regionPhotos = 2;
  return r;
}

}  // namespace

TEST(ProofApplyReportText, RoundTripGivesTheSameRecordAndBytes) {
  const ProofApplyReport r = full_report();
  const std::string text = serialize_proof_apply_report(r);
  EXPECT_TRUE(text.starts_with(R"({"albumLocalId":4,"albumRemoteId":"al","fetchedSeqs":[3,5,4],"appliedSeq":5,)"))
      << text;
  EXPECT_NE(text.find(R"("rematched":[{"photoId":"p2","oldItemId":null,"newItemId":8,"by":"quickHash"}])"),
            std::string::npos);
  auto back = deserialize_proof_apply_report(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(serialize_proof_apply_report(*back), text);

  // A default report still writes its members out: unset optionals as null, lists as [], the
  // currency as VND. Comparing the entire text pins the member order as well.
  ProofApplyReport empty;
  const std::string e = serialize_proof_apply_report(empty);
  EXPECT_EQ(e, R"({"albumLocalId":0,"albumRemoteId":null,"fetchedSeqs":[],"appliedSeq":null,"client":null,)"
               R"("submittedAt":null,"generalNote":"","pickedCount":0,"extraCount":0,"extraAmount":0,"currency":"VND",)"
               R"("changed":{"items":0,"ratings":0,"tagsAdded":0,"tagsRemoved":0,"labels":0,"notes":0,)"
               R"("regionsAdded":0,"regionsUpdated":0,"regionsRemoved":0},"conflicts":[],"unmatched":[],)"
               R"("rematched":[],"hashChanged":[],"serverHashMismatch":[],"xmpWritten":0,"elapsedMs":0,)"
               R"("notePhotos":0,"regionPhotos":0})");
}

TEST(ProofApplyReportText, ReaderTable) {
  const std::string base = serialize_proof_apply_report(full_report());
  // Copies the base text and replaces the first occurrence of from. If the pattern is absent the
  // check fails, since the unchanged base would otherwise be tested in silence. It has to be
  // EXPECT_NE because the ASSERT macros return without a value, which a lambda returning a string
  // does not allow.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    bool reads;
  };
  // Absent optionals, serverHashMismatch and the two photo counters may be left out, but
  // generalNote may not. Absence and null differ: notePhotos may be missing, yet null is refused.
  // Counters want integer notation, so 2e1 fails although it equals 20, and elapsedMs takes no
  // negative number. Items is an unknown key beside items and is skipped. The array form of
  // changed needs its nine numbers; eight are refused, unlike a short submission array.
  const Case cases[] = {
      {with(R"("serverHashMismatch":["p4"],)", ""), true},
      {with(R"(,"notePhotos":1,"regionPhotos":2)", ""), true},
      {with(R"("notePhotos":1)", R"("notePhotos":null)"), false},
      {with(R"("albumRemoteId":"al","fetchedSeqs")", R"("fetchedSeqs")"), true},
      {with(R"("appliedSeq":5,"client":"An","submittedAt":17,)", ""), true},
      {with(R"("generalNote":"a\nb",)", ""), false},
      {with(R"("generalNote":"a\nb")", R"("generalNote":null)"), false},
      {with(R"("elapsedMs":12)", R"("elapsedMs":-1)"), false},
      {with(R"("xmpWritten":2)", R"("xmpWritten":1.0)"), false},
      {with(R"("items":1)", R"("items":2e1)"), false},
      {with(R"("pickedCount":-3)", R"("pickedCount":-3,"pickedCount":1)"), false},
      {with(R"("items":1,)", R"("items":1,"Items":[{}],)"), true},
      {with(R"("kept":"studio")", R"("kept":"studio","x":{"y":null})"), true},
      {with(R"("by":"quickHash")", R"("by":"quickHash","z":[1,2])"), true},
      {with(R"("changed":{"items":1,"ratings":2,"tagsAdded":3,"tagsRemoved":4,"labels":5,"notes":6,"regionsAdded":7,)"
            R"("regionsUpdated":8,"regionsRemoved":9})",
            R"("changed":[1,2,3,4,5,6,7,8,9])"),
       true},
      {with(R"("changed":{"items":1,"ratings":2,"tagsAdded":3,"tagsRemoved":4,"labels":5,"notes":6,"regionsAdded":7,)"
            R"("regionsUpdated":8,"regionsRemoved":9})",
            R"("changed":[1,2,3,4,5,6,7,8])"),
       false},
      {base + " \n", true},
      {base + " x", false},
  };
  for (const Case& c : cases) {
    auto r = deserialize_proof_apply_report(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.text << (r ? "" : ": " + r.error().display());
  }
  // full_report sets these two counters to 1 and 2, so zeros here prove that the reader supplied
  // the defaults.
  auto without = deserialize_proof_apply_report(with(R"(,"notePhotos":1,"regionPhotos":2)", ""));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->notePhotos, 0u);
  EXPECT_EQ(without->regionPhotos, 0u);
}
