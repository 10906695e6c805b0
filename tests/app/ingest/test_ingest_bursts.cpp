/*
 * Checks how shots are grouped into bursts, and what the worker that renders and hashes queued
 * photos returns and announces. The grouping test feeds hand-made results to find_bursts and
 * compares the groups by shot number. The worker tests replace rendering, hashing and event
 * sending with lambdas, so no image is decoded. Each worker test fills and closes its channel
 * before the worker runs on the same thread, then reads what came back.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/ingest/ingest_job.hpp"
#include "app/commands/ingest/ingest_thumbs.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;

// The number becomes the file's stem, which names() reads back. The defaults give shots that
// differ only in number and time, so a case spells out just the hash, ratio or missing hash it is
// about.
ThumbResult shot(int n, std::int64_t time, std::uint64_t hash = 0xF0F0F0F0F0F0F0F0ull, float aspect = 1.5f,
                 bool has_hash = true) {
  return ThumbResult{fs::path("/d/" + std::to_string(n) + ".JPG"), has_hash, hash, time, aspect};
}

std::vector<std::vector<int>> names(const std::vector<std::vector<BurstShot>>& bursts) {
  std::vector<std::vector<int>> out;
  for (const auto& b : bursts) {
    out.emplace_back();
    for (const auto& s : b) out.back().push_back(std::stoi(s.path.stem().string()));
  }
  return out;
}

TEST(IngestBursts, GroupingRule) {
  const std::uint64_t h = 0xF0F0F0F0F0F0F0F0ull;
  struct Case {
    const char* what;
    std::vector<ThumbResult> results;
    std::vector<std::vector<int>> expected;
  };
  // A group needs three shots, so a split often shows as no burst at all. With 0x1FF, nine bits
  // flip between shots 1 and 2; shots 2 and 3 still match, but two are too few. In the last case
  // shot 3 comes before shot 2 at 1000 ms because it was given first, and the 8000 ms gap before
  // shot 4 starts a second group.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"three similar shots", {shot(1, 0), shot(2, 500), shot(3, 1000)}, {{1, 2, 3}}},
      {"two are no burst", {shot(1, 0), shot(2, 500)}, {}},
      {"2000 ms apart join", {shot(1, 0), shot(2, 2000), shot(3, 4000)}, {{1, 2, 3}}},
      {"2001 ms apart do not", {shot(1, 0), shot(2, 2001), shot(3, 4002)}, {}},
      {"8 differing bits join", {shot(1, 0), shot(2, 100, h ^ 0xFFull), shot(3, 200, h)}, {{1, 2, 3}}},
      {"9 differing bits split", {shot(1, 0), shot(2, 100, h ^ 0x1FFull), shot(3, 200, h ^ 0x1FFull)}, {}},
      {"landscape and portrait never join",
       {shot(1, 0), shot(2, 100), shot(3, 200, h, 0.67f), shot(4, 300, h, 0.67f)},
       {}},
      {"an unknown ratio passes the ratio test", {shot(1, 0), shot(2, 100, h, 0.0f), shot(3, 200)}, {{1, 2, 3}}},
      {"a shot without hash ends the group and cannot grow one",
       {shot(1, 0), shot(2, 100), shot(3, 200), shot(4, 300, h, 1.5f, false), shot(5, 400), shot(6, 500)},
       {{1, 2, 3}}},
      {"sorted by time, ties keep the worker's order",
       {shot(3, 1000), shot(1, 0), shot(2, 1000), shot(4, 9000), shot(5, 9100), shot(6, 9200)},
       {{1, 3, 2}, {4, 5, 6}}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(find_bursts(c.results)), c.expected) << c.what;
}

TEST(IngestThumbWorker, RendersHashesAndSendsEachQueuedPhoto) {
  std::vector<std::pair<std::string, std::string>> sent;
  ThumbWorkerTools tools;
  tools.render = [](const fs::path& p, std::uint32_t size,
                    decode::RenderMode mode) -> decode::ThumbResult<decode::RenderedImage> {
    EXPECT_EQ(size, 240u);
    EXPECT_EQ(mode, decode::RenderMode::Thumbnail);
    if (p.filename() == "bad.CR3") return decode::thumb_fail(decode::ThumbError::decode("unreadable"));
    decode::RenderedImage img;
    img.jpeg = {0xFF, 0xD8, 0xFF};
    img.width = p.filename() == "tall.JPG" ? 160 : 240;
    img.height = p.filename() == "tall.JPG" ? 240 : (p.filename() == ".." ? 0 : 160);
    return img;
  };
  // The counter makes the second call fail. That call is for tall.JPG, the second job to render,
  // so results[1] must come back without a hash.
  tools.phash = [](std::span<const std::uint8_t>) -> decode::ThumbResult<std::uint64_t> {
    static int n = 0;
    if (++n == 2) return decode::thumb_fail(decode::ThumbError::decode("phash"));
    return 42u;
  };
  tools.emit = [&](std::string_view n, std::string_view p) { sent.emplace_back(n, p); };
  ThumbChannel channel;
  channel.send(ThumbJob{"DCIM/a.JPG", "/d/a.JPG", 3, 100});
  channel.send(ThumbJob{"DCIM/tall.JPG", "/d/tall.JPG", 0, 200});
  channel.send(ThumbJob{"DCIM/bad.CR3", "/d/bad.CR3", 0, 300});
  // A path ending in ".." makes the stub return height 0, which must give aspect 0 and not a
  // division by zero. Its event carries an empty name.
  channel.send(ThumbJob{"DCIM/flat.JPG", "/d/..", 1, 400});
  channel.send(ThumbJob{"DCIM/x", fs::path(std::string("/d/x\xfe.JPG")), 0, 500});
  channel.close();
  const auto results = run_ingest_thumb_worker(tools, channel, "/media/u/CARD");

  // Five jobs give four results: the failed render of bad.CR3 leaves neither a result nor an
  // event, so later indexes are one lower than the job's.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].has_hash);
  EXPECT_EQ(results[0].hash, 42u);
  EXPECT_FLOAT_EQ(results[0].aspect, 1.5f);
  EXPECT_FALSE(results[1].has_hash);  // hash failed: kept without one
  EXPECT_NEAR(results[1].aspect, 0.6667f, 1e-3);
  EXPECT_EQ(results[2].aspect, 0.0f);  // height 0
  EXPECT_EQ(results[3].time, 500);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].first, "ingest-thumb");
  EXPECT_EQ(sent[0].second,
            R"({"root":"/media/u/CARD","rel":"DCIM/a.JPG","name":"a.JPG","url":"data:image/jpeg;base64,/9j/",)"
            R"("path":"/d/a.JPG","stars":3,"timeMs":100})");
  EXPECT_NE(sent[2].second.find(R"("name":"","url")"), std::string::npos) << sent[2].second;
  // The byte 0xFE is not valid UTF-8, so the event's JSON carries U+FFFD in its place.
  EXPECT_NE(sent[3].second.find("\"name\":\"x\xEF\xBF\xBD.JPG\""), std::string::npos) << sent[3].second;
}

TEST(IngestThumbWorker, NoJobsGiveNoResults) {
  ThumbWorkerTools tools;
  tools.render = [](const fs::path&, std::uint32_t, decode::RenderMode) -> decode::ThumbResult<decode::RenderedImage> {
    ADD_FAILURE();
    return decode::thumb_fail(decode::ThumbError::cancelled());
  };
  ThumbChannel channel;
  channel.close();
  EXPECT_TRUE(run_ingest_thumb_worker(tools, channel, "/r").empty());
}

}  // namespace
}  // namespace marlun::app
