/*
 * Takes the JSON arguments of `ingest_start` through the two steps before a run: decoding into a
 * StartRequest, then run_options_of, which tidies the values. The decoding tests build their input
 * with with(), which adds fields to a valid base, and read it through decode(). Decoding checks
 * types and integer width, while limits that depend on meaning, such as five stars, are applied in
 * the second step.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/commands/ingest/ingest_start.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;

// Text that isn't JSON gets an error of its own without the command's prefix, so a typo in a test
// input can't pass for an expected rejection.
std::expected<StartRequest, std::string> decode(std::string_view args_json) {
  auto value = json::parse_value(args_json);
  if (!value) return std::unexpected(std::string("unparsable test input"));
  IngestStartArgs args;
  auto r = json::decode_args(args, json::record_of<IngestStartArgs>, json::CommandArgs(*value), "ingest_start");
  if (!r) return std::unexpected(r.error());
  return args.req;
}

// The fields of a valid request without the braces around them, so that with() can append more.
// Anything appended must begin with a comma.
const std::string kBase =
    R"("root":"/media/u/CARD","show":"Đám cưới","dests":["/d1"],"folderTemplate":"{show}","fileTemplate":"{seq}")";

std::string with(std::string_view extra) { return "{\"req\":{" + kBase + std::string(extra) + "}}"; }

TEST(IngestStartRequest, ReadsDefaultsAndArrayForm) {
  auto r = decode(with(""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->client, "");
  EXPECT_EQ(r->dests, std::vector<fs::path>{"/d1"});
  EXPECT_FALSE(r->xmp);
  EXPECT_FALSE(r->verify || r->eject || r->backupLater || r->priority || r->bursts);
  EXPECT_EQ(r->clockOffsetS, 0);
  EXPECT_TRUE(r->segments.empty());
  EXPECT_EQ(r->lockStars, 0);

  auto full = decode(with(R"(,"client":"An","xmp":{"studio":"S","copyright":"C","client":"An","show":"Đ"},)"
                          R"("verify":true,"eject":true,"backupLater":true,"clockOffsetS":-90,)"
                          R"("segments":[{"startMs":5,"name":"Lễ"}],"priority":true,"lockStars":7,"bursts":true)"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->xmp, (ingest::XmpFields{"S", "C", "An", "Đ"}));
  EXPECT_EQ(full->clockOffsetS, -90);
  EXPECT_EQ(full->segments, (std::vector<ingest::SegmentDef>{{5, "Lễ"}}));
  // 7 is kept here since it fits a u8; run_options_of is what brings it down to 5.
  EXPECT_EQ(full->lockStars, 7);
  EXPECT_TRUE(full->verify && full->eject && full->backupLater && full->priority && full->bursts);

  // The array form goes by field order and may stop early: this one ends at verify, the eighth of
  // 15, and eject takes its default. xmp may be an array too.
  auto array = decode(R"({"req":["/media/u/CARD","Show","",["/d1","/d2"],"f","n",["S","C","A","Show"],true]})");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->dests.size(), 2u);
  EXPECT_TRUE(array->xmp);
  EXPECT_TRUE(array->verify);
  EXPECT_FALSE(array->eject);
}

TEST(IngestStartRequest, RefusesWhatItCannotRead) {
  struct Case {
    std::string args;
    std::string error;  // the end of the rejection
  };
  const std::string prefix = "invalid args `req` for command `ingest_start`: ";
  // The two-element array is refused with length 3, not 2: the third field, client, has a default
  // and is passed over, and dests, the fourth, is the first one that can't be left out.
  const Case cases[] = {
      {R"({"req":{"root":"/r","show":"s","folderTemplate":"f","fileTemplate":"n"}})", "missing field `dests`"},
      {R"({"req":["/r","s"]})", "invalid length 3, expected struct StartRequest with 15 elements"},
      {with(R"(,"lockStars":300)"), "invalid value: integer `300`, expected u8"},
      {with(R"(,"lockStars":-1)"), "invalid value: integer `-1`, expected u8"},
      {with(R"(,"clockOffsetS":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {with(R"(,"clockOffsetS":"90")"), "invalid type: string \"90\", expected i64"},
      {with(R"(,"xmp":{})"), "missing field `studio`"},
      {with(R"(,"verify":1)"), "invalid type: integer `1`, expected a boolean"},
      {with(R"(,"client":null)"), "invalid type: null, expected a string"},
      {R"({"req":{"root":"/r","show":"s","dests":["rel/dir"],"folderTemplate":"f","fileTemplate":"n"}})",
       "invalid value: string \"rel/dir\", expected an absolute path"},
      {R"({"req":5})", "invalid type: integer `5`, expected struct StartRequest"},
  };
  for (const Case& c : cases) {
    auto r = decode(c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    EXPECT_TRUE(r.error().ends_with(c.error)) << c.args << " -> " << r.error();
  }
}

TEST(IngestStartRequest, RunOptionsClampAndTrim) {
  StartRequest req;
  // The trailing U+00A0 is a no-break space, so trimming has to know more than ASCII blanks.
  req.show = "  Show \u00a0";
  req.client = "\tAn ";
  req.dests = {"/d1"};
  req.backupLater = true;
  // Well above the limit of 604800 seconds, which is 7 days of 86400; the negative value further
  // down is held to the same distance.
  req.clockOffsetS = 1000000;
  req.lockStars = 9;
  // The result is sorted by start, the first of two equal starts wins, and a blank name gets the
  // default one: 10 keeps "B" and drops "C", and 20 becomes "Rước dâu".
  req.segments = {{20, " "}, {10, "B"}, {10, "C"}};
  ingest::IngestJob o = run_options_of(req);
  EXPECT_EQ(o.show, "Show");
  EXPECT_EQ(o.client, "An");
  EXPECT_FALSE(o.backupLater);  // one destination: no backup phase
  EXPECT_EQ(o.clockOffsetS, 604800);
  EXPECT_EQ(o.lockStars, 5);
  EXPECT_EQ(o.segments, (std::vector<ingest::SegmentDef>{{10, "B"}, {20, "Rước dâu"}}));
  req.clockOffsetS = -1000000;
  // A later backup needs exactly two destinations: it stays on here, and one or three turn it off.
  req.dests = {"/d1", "/d2"};
  o = run_options_of(req);
  EXPECT_EQ(o.clockOffsetS, -604800);
  EXPECT_TRUE(o.backupLater);
  req.dests = {"/d1", "/d2", "/d3"};
  EXPECT_FALSE(run_options_of(req).backupLater);
}

}  // namespace
}  // namespace marlun::app
